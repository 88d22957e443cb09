/*
 * Turns the velkcap command line into a checked Request, or into an exit code and a message.
 * parse_command_line lets getopt_long split the words and gives each option to apply, which reads
 * one value, stores it in the Request and notes the option in a list. The command may stand after
 * its options, so the rules that depend on the command, or on several options together, are
 * checked from that list once all words are read. Unknown options are answered with the nearest
 * known one or a hint for sigrok-cli users. The finished Request is then reshaped into a
 * CaptureWish for the client code.
 */
#include "cli.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quantities.h"
#include "unit_description.h"
#include "velk_version.h"

namespace velkcap {

const char* const kVersion = VELK_VERSION;

namespace client = velk::client;
using client::format_si;
using client::parse_hertz;
using client::parse_integer;
using client::parse_seconds_ns;
using client::parse_volts;

namespace {

// The value getopt_long returns for an option. Where a short form exists the value is its letter,
// so -k and --key arrive as the same case in apply.
enum Opt : int {
  kOptKey = 'k',
  kOptPort = 'p',
  kOptHelp = 'h',
  kOptVersion = 'V',
  kOptQuiet = 'q',
  kOptChannels = 'c',
  kOptInterval = 'i',
  kOptTimebase = 't',
  kOptSamples = 'n',
  kOptDuration = 'd',
  kOptOutput = 'o',
  kOptFormat = 'f',
  kOptRate = 'r',
  // Options with only a long form start at 256, past every letter, so they cannot collide with a
  // short option; the following ones count up from here.
  kOptRange = 256,
  kOptRangeA,
  kOptRangeB,
  kOptCoupling,
  kOptCouplingA,
  kOptCouplingB,
  kOptOversample,
  kOptTrigger,
  kOptEdge,
  kOptLevel,
  kOptPosition,
  kOptTimeout,
  kOptRapid,
  kOptGenerator,
  kOptRaw,
  kOptSvg,
  kOptSummary,
  kOptEvery,
  kOptCount,
  kOptDaemonTimeout,
  kOptListen,
  kOptOpen,
  kOptMaxConnections,
  kOptMaxPerPeer,
  kOptTime,
};

// Besides getopt_long, option_name and unknown_option_text read this table for their messages. The
// null third field makes getopt_long return the value in the fourth, and the all-null entry ends
// the table. A new option also needs a case in apply and, unless it is for capture alone, one in
// commands_taking.
constexpr option kLongOptions[] = {
    {"key", required_argument, nullptr, kOptKey},
    {"port", required_argument, nullptr, kOptPort},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"quiet", no_argument, nullptr, kOptQuiet},
    {"channels", required_argument, nullptr, kOptChannels},
    {"range", required_argument, nullptr, kOptRange},
    {"range-a", required_argument, nullptr, kOptRangeA},
    {"range-b", required_argument, nullptr, kOptRangeB},
    {"coupling", required_argument, nullptr, kOptCoupling},
    {"coupling-a", required_argument, nullptr, kOptCouplingA},
    {"coupling-b", required_argument, nullptr, kOptCouplingB},
    {"interval", required_argument, nullptr, kOptInterval},
    {"rate", required_argument, nullptr, kOptRate},
    {"timebase", required_argument, nullptr, kOptTimebase},
    {"oversample", required_argument, nullptr, kOptOversample},
    {"samples", required_argument, nullptr, kOptSamples},
    {"duration", required_argument, nullptr, kOptDuration},
    {"time", required_argument, nullptr, kOptTime},
    {"trigger", required_argument, nullptr, kOptTrigger},
    {"edge", required_argument, nullptr, kOptEdge},
    {"level", required_argument, nullptr, kOptLevel},
    {"position", required_argument, nullptr, kOptPosition},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"rapid", required_argument, nullptr, kOptRapid},
    {"generator", required_argument, nullptr, kOptGenerator},
    {"output", required_argument, nullptr, kOptOutput},
    {"format", required_argument, nullptr, kOptFormat},
    {"raw", no_argument, nullptr, kOptRaw},
    {"svg", required_argument, nullptr, kOptSvg},
    {"summary", no_argument, nullptr, kOptSummary},
    {"every", required_argument, nullptr, kOptEvery},
    {"count", required_argument, nullptr, kOptCount},
    {"daemon-timeout", required_argument, nullptr, kOptDaemonTimeout},
    {"listen", required_argument, nullptr, kOptListen},
    {"open", no_argument, nullptr, kOptOpen},
    {"max-connections", required_argument, nullptr, kOptMaxConnections},
    {"max-per-peer", required_argument, nullptr, kOptMaxPerPeer},
    {nullptr, 0, nullptr, 0},
};

// The leading colon makes getopt_long return ':' for a missing value instead of '?', so the two
// mistakes get different messages. h, V and q have no colon after them because they take no value.
constexpr const char* kShortOptions = ":k:p:hVqc:i:r:t:n:d:o:f:";

// Which commands take an option: one bit per CommandKind.
constexpr unsigned bit(CommandKind c) { return 1u << static_cast<unsigned>(c); }
// With every bit set, the check against the command passes whichever command was given.
constexpr unsigned kAll = ~0u;
constexpr unsigned kCapture = bit(CommandKind::kCapture);
// The commands that set up the inputs once and read them. live shares the range and coupling
// options but not --raw, so it has a mask of its own.
constexpr unsigned kFrontEnd = bit(CommandKind::kCapture) | bit(CommandKind::kSingle);
constexpr unsigned kLive = bit(CommandKind::kLive);

// Gives the mask that parse_command_line tests against the bit of the command. It says only
// whether the option may appear; which values suit the command is checked later.
unsigned commands_taking(int opt) {
  switch (opt) {
    case kOptKey: case kOptPort: case kOptHelp: case kOptVersion: case kOptQuiet:
    case kOptDaemonTimeout:
      return kAll;
    case kOptRange: case kOptRangeA: case kOptRangeB:
    case kOptCoupling: case kOptCouplingA: case kOptCouplingB:
      return kFrontEnd | kLive;
    case kOptRaw:
      return kFrontEnd;
    case kOptFormat:
      return kFrontEnd | bit(CommandKind::kInfo) | bit(CommandKind::kScan);
    case kOptEvery: case kOptCount:
      return bit(CommandKind::kSingle);
    case kOptOutput:
      return kCapture | bit(CommandKind::kSingle);
    // live's starting settings.
    case kOptChannels: case kOptInterval: case kOptRate: case kOptOversample: case kOptSamples:
    case kOptDuration: case kOptTime:
    case kOptTrigger: case kOptEdge: case kOptLevel: case kOptPosition: case kOptGenerator:
      return kCapture | kLive;
    case kOptListen: case kOptOpen: case kOptMaxConnections: case kOptMaxPerPeer:
      return kLive;
    // Reached by --timebase, --timeout, --rapid, --svg and --summary. An option added without a
    // case of its own is therefore refused by every command but capture.
    default:
      return kCapture;
  }
}

// Used in messages only. Help and version get the empty string, which is not printed because
// parse_command_line returns for both before it needs a name.
const char* command_name(CommandKind c) {
  switch (c) {
    case CommandKind::kInfo: return "info";
    case CommandKind::kCapture: return "capture";
    case CommandKind::kSingle: return "single";
    case CommandKind::kGenerator: return "generator";
    case CommandKind::kScan: return "scan";
    case CommandKind::kLive: return "live";
    default: return "";
  }
}

// The command words, as a person is told them.
constexpr std::array<const char*, 6> kCommandWords = {"info", "scan", "capture", "single", "generator", "live"};
// The same words as kCommandWords, to be changed together with them: that array is searched for a
// near match, and this text is shown when there is none or when no command was given.
constexpr const char* kCommandList = "info, scan, capture, single, generator or live";

// Matches whole words in lower case only. "gen" and "help" are accepted here although the lists
// shown to people leave them out.
std::optional<CommandKind> command_from(std::string_view word) {
  if (word == "info") return CommandKind::kInfo;
  if (word == "capture") return CommandKind::kCapture;
  if (word == "single") return CommandKind::kSingle;
  if (word == "generator" || word == "gen") return CommandKind::kGenerator;
  if (word == "scan") return CommandKind::kScan;
  if (word == "live") return CommandKind::kLive;
  if (word == "help") return CommandKind::kHelp;
  return std::nullopt;
}

// Finds the long name by value, so a message about -n speaks of --samples. The letter is used only
// for a value that has no entry in the table.
std::string option_name(int opt) {
  for (const option& o : kLongOptions) {
    if (o.name && o.val == opt) return std::string("--") + o.name;
  }
  return std::string("-") + static_cast<char>(opt);
}

// Why parsing stopped. The code becomes the exit status: kExitUsage for a value that cannot be
// read, such as a port "x", and kExitRefused for one that is read but lies outside what is
// accepted, such as port 9.
struct Failure {
  int code;
  std::string message;
};

// The numbers are the indexes that range_v and dc use for the two channels.
std::optional<int> channel_from(std::string_view s) {
  if (s == "a" || s == "A") return 0;
  if (s == "b" || s == "B") return 1;
  return std::nullopt;
}

// True means DC. Callers must test whether the optional holds a value before they use it: "ac"
// succeeds with false inside, while an unknown word gives an empty optional.
std::optional<bool> coupling_from(std::string_view s) {
  if (s == "dc" || s == "DC") return true;
  if (s == "ac" || s == "AC") return false;
  return std::nullopt;
}

// --- unknown options ---------------------------------------------------------

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Counts the insertions, deletions and substitutions that turn a into b, keeping one row of the
  // usual table instead of all of it. After pass i, row[j] is the distance between the first i
  // letters of a and the first j of b. "durtion" and "duration" are 1 apart.
  std::vector<std::size_t> row(b.size() + 1);
  // Reaching j letters from an empty word takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left of the current cell. It has to be saved before row[0] is
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Kept because the next line overwrites it, and the next column needs it as its diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The nearest of `names` to `word` when near enough to be a slip of the
// keyboard: two edits, three in a long word.
std::optional<std::string> nearest(std::string_view word, const std::vector<std::string>& names) {
  // Stays empty until a name is within the limit. The limit doubles as the starting best distance,
  // which is why the loop also has to accept a name exactly at it while nothing is found yet.
  // Among equally near names the first in the list wins.
  std::optional<std::string> best;
  std::size_t best_distance = word.size() >= 8 ? 3 : 2;
  for (const std::string& n : names) {
    const std::size_t d = edit_distance(word, n);
    if (d < best_distance || (d == best_distance && !best)) {
      best = n;
      best_distance = d;
    }
  }
  return best;
}

// What a sigrok-cli --config KEY=VALUE is in velkcap's options.
std::string config_hint(std::string_view setting) {
  // Without '=' the find gives npos, so the key is the whole setting and the hint shows the word
  // VALUE. "samplerate=1M" becomes "try -r 1M", and "limit_time=100" becomes "try --time 100ms".
  const std::size_t eq = setting.find('=');
  const std::string key(setting.substr(0, eq));
  const std::string value = eq == std::string_view::npos ? std::string("VALUE") : std::string(setting.substr(eq + 1));
  if (key == "samplerate") return "try -r " + value;
  if (key == "limit_samples") return "try --samples " + value;
  if (key == "limit_time") return "try --time " + value + "ms";
  if (key == "coupling") return "try --coupling " + value;
  return "velkcap takes each setting as an option of its own: -r/--rate, -n/--samples, --time, --range, "
         "--coupling, --trigger (see velkcap --help)";
}

// What velkcap offers for options sigrok-cli users type.
std::optional<std::string> sigrok_hint(const std::string& name, std::string_view value) {
  // Compares whole names, without any "=VALUE" part; the value matters to --config alone. An empty
  // result sends the caller on to look for a spelling mistake.
  if (name == "--scan") return std::string("to list what answers on every port, run `velkcap scan`");
  if (name == "-O" || name == "--output-format") return std::string("the format is -f/--format csv|json|sr");
  if (name == "--output-file") return std::string("the file is -o/--output FILE");
  if (name == "--config") return config_hint(value);
  if (name == "--driver") {
    return std::string("velkcap drives the units of a velklnx daemon: choose the unit with -p/--port and the "
                       "daemon with -k/--key");
  }
  if (name == "--show") return std::string("to describe the unit, run `velkcap info`");
  if (name == "--frames") return std::string("several captures in a row are --rapid N");
  if (name == "--continuous") {
    return std::string("for readings without end run `velkcap single --every TIME`, for a screen `velkcap live`");
  }
  if (name == "-w" || name == "--wait-trigger" || name == "--triggers") {
    return std::string("the trigger is --trigger a|b with --level and --edge");
  }
  if (name == "-C") return std::string("the channels are -c/--channels a|b|ab");
  if (name == "--samplerate" || name == "--sample-rate") return std::string("the sample rate is -r/--rate FREQ");
  return std::nullopt;
}

// "unknown option --durtion: did you mean --duration?", and the like.
// `given` is the word as typed (with any "=VALUE"); `next` the word after it.
std::string unknown_option_text(std::string given, int short_option, std::string_view next) {
  // Starts with the following word as the value, as in "--config samplerate=1M"; a value joined on
  // with '=' replaces it below.
  std::string value(next);
  // getopt_long leaves the letter of an unknown short option here, and 0 for an unknown long one.
  // The letter is needed because the typed word can hold several, as in -qx, where only x is
  // unknown.
  if (short_option > 0 && short_option < 256) {
    given = std::string("-") + static_cast<char>(short_option);
  } else if (const std::size_t eq = given.find('='); eq != std::string::npos) {
    // Cuts at the first '=' only, so "--config=samplerate=1M" passes "samplerate=1M" on whole to
    // config_hint.
    value = given.substr(eq + 1);
    given.resize(eq);
  }
  std::string text = "unknown option " + given;
  // Comes before the search for similar names, so that a sigrok-cli word gets its real counterpart
  // and not a velkcap option that happens to be spelled alike.
  if (const auto hint = sigrok_hint(given, value)) return text + ": " + *hint;
  // A short option ends here, since a single letter gives nothing to compare with.
  if (given.size() < 3 || given.compare(0, 2, "--") != 0) return text;
  const std::string word = given.substr(2);
  // names holds every long option for the distance search, and prefixed holds those that begin
  // with the typed word, dashes added for the message.
  std::vector<std::string> names, prefixed;
  for (const option& o : kLongOptions) {
    if (!o.name) continue;
    names.emplace_back(o.name);
    if (names.back().compare(0, word.size(), word) == 0) prefixed.push_back("--" + names.back());
  }
  // getopt_long accepts a shortened name that fits one option, so a word that fits several was
  // turned down as ambiguous. "--ran" lists --range, --range-a and --range-b.
  if (prefixed.size() > 1) {
    text = given + " is short for more than one option: ";
    for (std::size_t i = 0; i < prefixed.size(); ++i) text += (i ? ", " : "") + prefixed[i];
    return text;
  }
  if (const auto n = nearest(word, names)) text += ": did you mean --" + *n + "?";
  return text;
}

// The longest time any option takes: far beyond any capture (the slowest
// timebase fills the memory in minutes) or any sensible wait, and short of
// where a count of nanoseconds or samples stops being exact.
constexpr double kLongestTimeNs = 1e15;
constexpr const char* kLongestTimeText = "1000000 s (11.6 days)";

// Whether `s` begins with a number too large for any time ("1e300",
// "inf"), as opposed to not being a number at all.
bool beyond_reach(std::string_view s) {
  // Called after a value could not be read as a time, to choose between the answer "at most" and
  // the answer "not a time". The copy is there because strtod needs a terminated string, which a
  // string_view does not promise.
  const std::string text(s);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would be
  // mistaken for a new error.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // No digits were consumed, or the text spells a NaN: neither is a number that is merely too
  // large.
  if (end == text.c_str() || std::isnan(v)) return false;
  // ERANGE is reported for numbers too small as well, and v != 0 keeps those that come out as zero
  // from counting as large. The limit is compared in seconds, 1e15 * 1e-9 = 1e6, and whatever
  // follows the number is ignored.
  return std::isinf(v) || (errno == ERANGE && v != 0) || std::fabs(v) > kLongestTimeNs * 1e-9;
}

// Looks only at the ending, in either case of both letters; parse_hertz then judges the number
// before it. "1M" does not count as a rate here, so --interval reads it as a time.
bool ends_with_hertz(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() < 2) return false;
  const std::string_view tail = s.substr(s.size() - 2);
  return (tail[0] == 'H' || tail[0] == 'h') && (tail[1] == 'z' || tail[1] == 'Z');
}

// Whether `s` carries a unit or a prefix after its number ("2s", "100ms"),
// as opposed to a bare number ("100").
bool has_unit(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // The last character decides: "100" and "2." are bare numbers, while "100ms" and "2s" have a
  // unit. An empty value has none.
  return !s.empty() && !std::isdigit(static_cast<unsigned char>(s.back())) && s.back() != '.';
}

// Reads one option's value into the request; a Failure when it is not good.
std::optional<Failure> apply(Request& r, int opt, const std::string& name, std::string_view arg,
                             std::vector<int>& seen) {
  // Noted even when the Request ends up with its default value, since the later checks ask what
  // was typed, not what was set. Repeated options are listed again, and the last value given wins
  // in the Request.
  seen.push_back(opt);
  // For text that cannot be read. The message begins with the option and the value, so that the
  // user sees which word is meant.
  const auto usage = [&](const std::string& what) {
    return Failure{kExitUsage, name + " " + std::string(arg) + ": " + what};
  };
  // For a value that was read but is not accepted. It exits with a code of its own, so scripts can
  // tell a wrong setting from a wrong command line.
  const auto refused = [&](const std::string& what) {
    return Failure{kExitRefused, name + " " + std::string(arg) + ": " + what};
  };
  // A time for an interval: "2.5us", or a rate ("1MHz") whose period it is.
  // `example` goes into the message when it is neither.
  const auto interval = [&](const char* example) -> std::variant<double, Failure> {
    if (ends_with_hertz(arg)) {
      const auto hz = parse_hertz(arg);
      if (!hz) return usage(std::string("not a rate (e.g. ") + example + ")");
      // Refuses zero before the division below; written this way round, the test also catches a
      // NaN.
      if (!(*hz > 0)) return refused("a rate is above 0 Hz");
      // The period in nanoseconds: 1 MHz gives 1e9 / 1e6 = 1000.
      return 1e9 / *hz;
    }
    const auto ns = parse_seconds_ns(arg);
    if (!ns && beyond_reach(arg)) return refused(std::string("at most ") + kLongestTimeText);
    if (!ns) return usage(std::string("not a time or a rate (e.g. ") + example + ")");
    // The upper limit is left to the callers, because the period of a very low rate can exceed it
    // just as a typed time can.
    return *ns;
  };
  // A duration, at most kLongestTimeNs.
  const auto time = [&](const char* example) -> std::variant<double, Failure> {
    const auto ns = parse_seconds_ns(arg);
    if (!ns && beyond_reach(arg)) return refused(std::string("at most ") + kLongestTimeText);
    if (!ns) return usage(std::string("not a time (e.g. ") + example + ")");
    // A number that reads well as a time can still be over the limit, so it is tested here in
    // addition to the unreadable case above.
    if (*ns > kLongestTimeNs) return refused(std::string("at most ") + kLongestTimeText);
    return *ns;
  };
  switch (opt) {
    case kOptKey: {
      // Decimal or 0x hexadecimal, as ipcs shows keys.
      char* end = nullptr;
      const std::string s(arg);
      // Base 0 also takes a leading 0 as octal, so "010" is key 8. 0x2310 and 8976 are the same
      // key.
      const long long v = std::strtoll(s.c_str(), &end, 0);
      if (s.empty() || *end != '\0') return usage("not a number");
      // strtoll stops at the ends of its range on overflow, so an enormous number is caught here
      // too. 0 is left out because System V shared memory reserves it for IPC_PRIVATE, which
      // always makes a new segment and so cannot name an existing one.
      if (v <= 0 || v > INT32_MAX) return refused("the key must be a number from 1 to 2147483647");
      r.key = static_cast<int32_t>(v);
      return std::nullopt;
    }
    case kOptPort: {
      const auto v = parse_integer(arg);
      if (!v) return usage("not a number");
      if (*v < VELK_PORT_MIN || *v > VELK_PORT_MAX) {
        return refused("printer ports are " + std::to_string(VELK_PORT_MIN) + " to " + std::to_string(VELK_PORT_MAX));
      }
      r.port = static_cast<int>(*v);
      return std::nullopt;
    }
    // Stored as 0 for A, 1 for B and 2 for both.
    case kOptChannels:
      // sigrok-cli's -c is its --config.
      if (arg.find('=') != std::string_view::npos) {
        return usage("channels are a, b or ab; for sigrok-cli's -c KEY=VALUE, " + config_hint(arg));
      }
      if (arg == "a" || arg == "A") r.channels = 0;
      else if (arg == "b" || arg == "B") r.channels = 1;
      else if (arg == "ab" || arg == "AB" || arg == "both") r.channels = 2;
      else return usage("channels are a, b or ab");
      return std::nullopt;
    case kOptRange: case kOptRangeA: case kOptRangeB: {
      // Which ranges the unit takes is asked once it is open.
      const auto v = parse_volts(arg);
      if (!v) return usage("not a voltage (e.g. 5V, 500mV)");
      if (!(*v > 0)) return refused("a range is a full scale above 0 V");
      // The two tests let --range set both channels and the lettered forms only their own. Options
      // apply in the order typed, so "--range 5V --range-a 2V" gives A 2 V and B 5 V, while the
      // reverse order gives both 5 V.
      if (opt != kOptRangeB) r.range_v[0] = *v;
      if (opt != kOptRangeA) r.range_v[1] = *v;
      return std::nullopt;
    }
    case kOptCoupling: case kOptCouplingA: case kOptCouplingB: {
      const auto dc = coupling_from(arg);
      // Tests whether the word was understood, not which coupling it names: "ac" holds false and
      // must pass.
      if (!dc) return usage("coupling is ac or dc");
      if (opt != kOptCouplingB) r.dc[0] = *dc;
      if (opt != kOptCouplingA) r.dc[1] = *dc;
      return std::nullopt;
    }
    case kOptInterval: case kOptRate: {
      std::variant<double, Failure> ns;
      if (opt == kOptRate) {
        // A rate as sigrok-cli's samplerate takes it: "1M" is a megahertz.
        const auto hz = parse_hertz(arg);
        if (!hz) return usage("not a sample rate (e.g. 1MHz, 500k, 50kHz)");
        if (!(*hz > 0)) return refused("a sample rate is above 0 Hz");
        // Both options end up in interval_ns, so a rate is turned into its period: 500k gives 1e9
        // / 500000 = 2000 ns.
        ns = 1e9 / *hz;
      } else {
        ns = interval("20ns, 1us, 2.5ms, or a rate: 1MHz");
      }
      if (const auto* f = std::get_if<Failure>(&ns)) return *f;
      const double v = std::get<double>(ns);
      if (!(v > 0)) return refused("the sample interval must be above 0");
      // Applies to rates as well: below 0.000001 Hz the period is longer than the limit.
      if (v > kLongestTimeNs) return refused(std::string("at most ") + kLongestTimeText);
      r.interval_ns = v;
      return std::nullopt;
    }
    case kOptTimebase: {
      const auto v = parse_integer(arg);
      // sigrok-cli's -t is its trigger ("-t A=r").
      if (!v && arg.find('=') != std::string_view::npos) {
        return usage("not a number: velkcap's -t is the timebase; the trigger is --trigger a|b with --level and "
                     "--edge");
      }
      if (!v) return usage("not a number");
      // Only a plain range check. Whether the unit has this timebase is not looked at here.
      if (*v < 0 || *v > 65535) return refused("timebases are numbered from 0");
      r.timebase = static_cast<int>(*v);
      return std::nullopt;
    }
    case kOptOversample: {
      const auto v = parse_integer(arg);
      if (!v) return usage("not a number");
      if (*v < client::kOversampleMin || *v > client::kOversampleMax) {
        return refused("oversampling is " + std::to_string(client::kOversampleMin) + " to " +
                       std::to_string(client::kOversampleMax));
      }
      r.oversample = static_cast<int>(*v);
      return std::nullopt;
    }
    case kOptSamples: {
      // "10k" as sigrok-cli takes it: a thousand, or with M a million.
      std::string_view digits = arg;
      // Stays 1 without a suffix. A small m is no multiplier here, although a small k is.
      long factor = 1;
      if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K' || digits.back() == 'M')) {
        factor = digits.back() == 'M' ? 1000000 : 1000;
        digits.remove_suffix(1);
      }
      auto v = parse_integer(digits);
      // Tested before multiplying, since signed overflow is undefined in C++. A product that would
      // not fit drops the value and is answered as unreadable below. "10k" passes and becomes 10 *
      // 1000 = 10000.
      if (v && (*v > LONG_MAX / factor || *v < LONG_MIN / factor)) v.reset();
      if (!v) return usage("not a number (e.g. 2000, 10k)");
      *v *= factor;
      if (*v < 1) return refused("at least 1 sample");
      r.samples = *v;
      return std::nullopt;
    }
    case kOptDuration: case kOptTime: {
      // sigrok-cli counts a bare --time in milliseconds, velkcap counts
      // times in seconds: under sigrok-cli's name a unit is needed.
      if (opt == kOptTime && !has_unit(arg)) {
        return usage("give a unit: " + std::string(arg) + "ms or " + std::string(arg) +
                     "s (sigrok-cli reads a bare --time in milliseconds, velkcap in seconds)");
      }
      const auto ns = time("1ms, 2s");
      if (const auto* f = std::get_if<Failure>(&ns)) {
        // sigrok-cli's -d names a driver ("-d demo").
        const bool word =
            std::none_of(arg.begin(), arg.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        // Only a value without a single digit that also failed as unreadable gets the driver hint.
        // "inf" has no digit either, but it was refused for its size and keeps that message.
        if (opt == kOptDuration && f->code == kExitUsage && word) {
          return usage("not a time (e.g. 1ms, 2s): velkcap's -d is the duration, not sigrok-cli's driver");
        }
        return *f;
      }
      if (!(std::get<double>(ns) > 0)) return refused("the duration must be above 0");
      // --duration and --time share this field; only the names and the demand for a unit differ.
      r.duration_ns = std::get<double>(ns);
      return std::nullopt;
    }
    case kOptTrigger:
      // Can undo an earlier --trigger on the same line. The channel keeps its old value, which
      // capture_wish ignores while trigger is false.
      if (arg == "none" || arg == "off") {
        r.trigger = false;
        return std::nullopt;
      }
      if (auto ch = channel_from(arg)) {
        r.trigger = true;
        r.trigger_channel = *ch;
        return std::nullopt;
      }
      return usage("the trigger is a, b or none");
    // Accepted even if no trigger is set so far, because --trigger may still follow;
    // parse_command_line checks the pair at the end.
    case kOptEdge:
      if (arg == "rising" || arg == "r" || arg == "up") r.falling = false;
      else if (arg == "falling" || arg == "f" || arg == "down") r.falling = true;
      else return usage("the edge is rising or falling");
      return std::nullopt;
    case kOptLevel: {
      const auto v = parse_volts(arg);
      if (!v) return usage("not a voltage (e.g. 0.5V, -200mV)");
      // Stored without a limit: zero and negative levels are valid, and the --range option may
      // still come later on the line.
      r.level_v = *v;
      return std::nullopt;
    }
    case kOptPosition: {
      std::string_view s = arg;
      // The percent sign is optional, so "-50%" and "-50" mean the same. A leading minus is no
      // trouble, as getopt_long takes the word after --position as its value whatever it starts
      // with.
      if (!s.empty() && s.back() == '%') s.remove_suffix(1);
      const auto v = parse_integer(s);
      if (!v) return usage("not a whole percentage");
      if (*v < client::kPositionMin || *v > client::kPositionMax) {
        return refused("the trigger position is " + std::to_string(client::kPositionMin) +
                       " % (all before the trigger) to " + std::to_string(client::kPositionMax) +
                       " % (the capture begins ten captures after it)");
      }
      r.position = static_cast<int>(*v);
      return std::nullopt;
    }
    case kOptTimeout: {
      const auto ns = time("5s");
      if (const auto* f = std::get_if<Failure>(&ns)) return *f;
      if (!(std::get<double>(ns) > 0)) return refused("the timeout must be above 0");
      // The Request holds this one in seconds, unlike interval_ns and duration_ns: 5s is read as
      // 5e9 ns and stored as 5.0.
      r.timeout_s = std::get<double>(ns) * 1e-9;
      return std::nullopt;
    }
    case kOptRapid: {
      const auto v = parse_integer(arg);
      if (!v) return usage("not a number");
      // Starts at 1 because anything above 0 in this field means rapid mode; a single rapid
      // capture still counts as one.
      if (*v < 1 || *v > 10000) return refused("rapid mode takes 1 to 10000 captures");
      r.rapid = static_cast<int>(*v);
      return std::nullopt;
    }
    case kOptGenerator: {
      // Off is stored as 0 Hz and has to be recognised before the range check, which starts at the
      // lowest frequency the generator runs at.
      if (arg == "off" || arg == "0") {
        r.generator_hz = 0.0;
        return std::nullopt;
      }
      const auto hz = parse_hertz(arg);
      if (!hz) return usage("not a frequency (e.g. 1kHz, 440Hz) or off");
      if (*hz < client::kGeneratorMinHz || *hz > client::kGeneratorMaxHz) {
        return refused("the signal generator runs from " + format_si(client::kGeneratorMinHz, "Hz") + " to " +
                       format_si(client::kGeneratorMaxHz, "Hz") + " (or off)");
      }
      r.generator_hz = *hz;
      return std::nullopt;
    }
    case kOptOutput:
      r.output = std::string(arg);
      return std::nullopt;
    // Takes the name of any format, since the command may not be known yet. The checks per command
    // at the end of parse_command_line turn down those that do not fit, such as text for capture
    // or csv for info.
    case kOptFormat:
      if (arg == "csv") r.format = Format::kCsv;
      else if (arg == "json") r.format = Format::kJson;
      else if (arg == "text") r.format = Format::kText;
      else if (arg == "sr" || arg == "sigrok") r.format = Format::kSigrok;
      else return usage("formats are csv, json, sr (sigrok session, capture only) and text");
      return std::nullopt;
    case kOptRaw:
      r.raw = true;
      return std::nullopt;
    case kOptSvg:
      r.svg = std::string(arg);
      return std::nullopt;
    case kOptSummary:
      r.summary = true;
      return std::nullopt;
    case kOptQuiet:
      r.quiet = true;
      return std::nullopt;
    case kOptEvery: {
      // A rate is accepted as well: 2Hz becomes 5e8 ns, a reading every half second. 10Hz gives
      // exactly 1e8 and passes the limit below, while 20Hz gives 5e7 and is refused.
      const auto every = interval("1s, 500ms, or a rate: 2Hz");
      if (const auto* f = std::get_if<Failure>(&every)) return *f;
      const double ns = std::get<double>(every);
      // A reading takes a short capture of the unit's own: faster than
      // ten a second the rows would not come at the times they claim.
      if (!(ns >= 1e8)) return refused("readings come at most every 100 ms (10 Hz)");
      if (ns > kLongestTimeNs) return refused(std::string("at most ") + kLongestTimeText);
      r.every_s = ns * 1e-9;
      return std::nullopt;
    }
    case kOptCount: {
      const auto v = parse_integer(arg);
      if (!v) return usage("not a number");
      if (*v < 1) return refused("at least 1 reading");
      r.count = *v;
      return std::nullopt;
    }
    case kOptDaemonTimeout: {
      // Reads the value itself instead of calling the helper for durations, because the limits
      // here are 1 s and 1 h and the messages have to name those.
      const auto ns = parse_seconds_ns(arg);
      if (!ns && beyond_reach(arg)) return refused("the daemon timeout is 1 s to 1 h");
      if (!ns) return usage("not a time (e.g. 60s)");
      if (*ns < 1e9 || *ns > 3600e9) return refused("the daemon timeout is 1 s to 1 h");
      // Kept in whole seconds, rounded to the nearest, so 2.6s becomes 3. The range check before
      // it keeps the result between 1 and 3600.
      r.daemon_timeout_s = static_cast<int>(std::lround(*ns * 1e-9));
      return std::nullopt;
    }
    case kOptListen:
      // Asks only for a colon somewhere in the value; the address and the port are not examined
      // here.
      if (arg.find(':') == std::string_view::npos) return usage("give ADDRESS:PORT, e.g. 127.0.0.1:8080");
      r.listen = std::string(arg);
      return std::nullopt;
    case kOptOpen:
      r.open_browser = true;
      return std::nullopt;
    // Both limits follow the same rules. The conditional expression at the end yields the field
    // itself, not a copy, so the assignment reaches the one that belongs to the option.
    case kOptMaxConnections: case kOptMaxPerPeer: {
      const auto v = parse_integer(arg);
      if (!v) return usage("not a number");
      if (*v < 1) return refused("at least 1 connection");
      (opt == kOptMaxConnections ? r.max_connections : r.max_per_peer) = *v;
      return std::nullopt;
    }
    default:
      // --help and --version do not get here, as parse_command_line answers them itself. An entry
      // in kLongOptions without a case above would.
      return Failure{kExitUsage, "unknown option " + name};
  }
}

// Where a path leads, for telling whether two paths are one file: the
// device and inode of the file when it exists; else, with symbolic links
// followed to their end (a dangling one names the file that writing it
// makes), the device and inode of the directory it would be made in, and
// its name there.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for a file that exists
  // Compares all three members. The name is what keeps two files yet to be made in one directory
  // apart, since they share its device and inode.
  bool operator==(const FileIdentity&) const = default;
};

// Follows dangling links by hand, one per pass, until it reaches an existing file or a name that
// is free. The bound ends a circle such as a -> b -> a. An empty result means that the identity
// cannot be told, and same_file then compares the paths as text.
std::optional<FileIdentity> identity_of(std::string path) {
  for (int links = 0; links < 40; ++links) {
    struct stat st {};
    // stat follows links to the end, so a symbolic link, a hard link and the file itself all give
    // the same pair.
    if (stat(path.c_str(), &st) == 0) return FileIdentity{st.st_dev, st.st_ino, {}};
    // stat has failed, but lstat looks at the link itself and so finds one whose target does not
    // exist.
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
      if (ec) return std::nullopt;
      // A relative target counts from the directory of the link, not from the current one: a link
      // out/plot to ../x.csv leads to out/../x.csv.
      path = target.is_absolute() ? target.string()
                                  : (std::filesystem::path(path).parent_path() / target).string();
      continue;
    }
    const std::filesystem::path p(path);
    // A bare file name has no parent path, and stat fails on an empty one, so the current
    // directory is named outright.
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    // The directory is missing or cannot be reached, so there is no inode to compare by.
    if (stat(dir.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, p.filename().string()};
  }
  return std::nullopt;  // a loop of links: nothing can be written there
}

// Whether two output paths reach one file (hard or symbolic links
// included); when either cannot be told, whether they read alike once
// made absolute and normal.
bool same_file(const std::string& a, const std::string& b) {
  // An empty path is an option not given, and "-" is standard output; neither is a file that could
  // be overwritten. Both going to standard output is caught by a check of its own.
  if (a.empty() || b.empty() || a == "-" || b == "-") return false;
  const auto ia = identity_of(a), ib = identity_of(b);
  if (ia && ib) return *ia == *ib;
  std::error_code ec;
  // Comparing as text still finds "plots/../a.csv" and "a.csv" equal, but it does not see through
  // links.
  return std::filesystem::absolute(a, ec).lexically_normal() == std::filesystem::absolute(b, ec).lexically_normal();
}

// Whether the option was typed at all. Callers add up several results, each counting 0 or 1
// however often the option was repeated.
bool has(const std::vector<int>& seen, int opt) {
  for (int s : seen) {
    if (s == opt) return true;
  }
  return false;
}

}  // namespace

client::CaptureWish Request::capture_wish() const {
  client::CaptureWish w;
  w.channels = channels;
  w.range_v = range_v;
  w.dc = dc;
  w.timebase = timebase;
  w.interval_ns = interval_ns;
  w.duration_ns = duration_ns;
  w.samples = samples;
  w.oversample = oversample;
  // Set only when a trigger was asked for; otherwise edge, level and position are left out,
  // whatever the Request holds.
  if (trigger) w.trigger = client::TriggerWish{trigger_channel, falling, level_v, position};
  w.generator_hz = generator_hz;
  return w;
}

// The way back from a client setting to the option a velkcap user would type for it. The channel
// matters for the range alone, where anything but 0 means B. Time per division and duration both
// lead to --duration, and kNone gives an empty string.
std::string option_for(client::Setting setting, int channel) {
  using client::Setting;
  switch (setting) {
    case Setting::kRange: return channel == 0 ? "--range-a" : "--range-b";
    case Setting::kChannels: return "--channels";
    case Setting::kOversample: return "--oversample";
    case Setting::kTriggerLevel: return "--level";
    case Setting::kTriggerPosition: return "--position";
    case Setting::kTimebase: return "--timebase";
    case Setting::kInterval: return "--interval";
    case Setting::kTimePerDiv: return "--duration";
    case Setting::kSamples: return "--samples";
    case Setting::kDuration: return "--duration";
    case Setting::kGenerator: return "--generator";
    case Setting::kNone: break;
  }
  return {};
}

// Works in stages: read the options, find the command, check that each option suits it, then check
// combinations and fill in the format. The first problem ends the work. The request is put into
// the result only on success, or for help and version; a failure sets the exit code and the
// message instead.
ParseResult parse_command_line(int argc, char** argv) {
  ParseResult result;
  Request r;
  std::vector<int> seen;
  std::vector<std::string> words;
  std::optional<Failure> failure;

  optind = 0;  // glibc: start afresh, so that the parser can run more than once
  // Stops getopt_long from printing its own messages, since the text is composed here and returned
  // to the caller.
  opterr = 0;
  int long_index = -1;
  for (;;) {
    long_index = -1;
    const int opt = getopt_long(argc, argv, kShortOptions, kLongOptions, &long_index);
    if (opt == -1) break;
    // optind has normally moved past the word just read, so the one before it is what was typed.
    // It serves the error messages only.
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (opt == '?') {
      // The following word goes along because it may be the value of an option that velkcap does
      // not know, as in "--config samplerate=1M".
      failure = Failure{kExitUsage, unknown_option_text(given, optopt, optind < argc ? argv[optind] : "")};
      break;
    }
    if (opt == ':') {
      failure = Failure{kExitUsage, "option " + given + " needs a value"};
      break;
    }
    // Answered at once, so mistakes later on the line do not keep the help from being shown; an
    // earlier mistake has already ended the loop.
    if (opt == kOptHelp) {
      r.command = CommandKind::kHelp;
      result.request = r;
      return result;
    }
    if (opt == kOptVersion) {
      r.command = CommandKind::kVersion;
      result.request = r;
      return result;
    }
    // optarg is null for an option without a value, and a string_view must not be made from a null
    // pointer.
    failure = apply(r, opt, option_name(opt), optarg ? optarg : "", seen);
    if (failure) break;
  }
  if (!failure) {
    // getopt_long moves words that are not options to the end of argv, so after its -1 they all
    // stand from optind on. That is why options may come before or after the command.
    for (int i = optind; i < argc; ++i) words.emplace_back(argv[i]);
  }
  if (failure) {
    result.exit_code = failure->code;
    result.message = failure->message;
    return result;
  }
  if (words.empty()) {
    result.exit_code = kExitUsage;
    result.message = std::string("no command given: ") + kCommandList + " (see velkcap --help)";
    return result;
  }
  const auto command = command_from(words[0]);
  if (!command) {
    result.exit_code = kExitUsage;
    result.message = "unknown command \"" + words[0] + "\": ";
    // A swap of two letters costs two edits, which is within the limit: "captrue" is answered with
    // "capture".
    if (const auto n = nearest(words[0], {kCommandWords.begin(), kCommandWords.end()})) {
      result.message += "did you mean " + *n + "?";
    } else {
      result.message += kCommandList;
    }
    return result;
  }
  r.command = *command;
  // Returns before the checks below, so other options or words next to "help" do no harm.
  if (r.command == CommandKind::kHelp) {
    result.request = r;
    return result;
  }

  // Writes into the shared result and returns a copy of it, so each check below can fail in one
  // statement.
  const auto fail = [&](int code, std::string message) {
    result.exit_code = code;
    result.message = std::move(message);
    return result;
  };
  // Possible only now that the command is known. The options are tried in the order typed, so the
  // message names the first that does not fit.
  for (int opt : seen) {
    if ((commands_taking(opt) & bit(r.command)) == 0) {
      return fail(kExitUsage, "option " + option_name(opt) + " does not apply to `velkcap " +
                                  command_name(r.command) + "`");
    }
  }

  // The frequency is a plain word here, but it follows the rules of --generator, so apply reads
  // it. The name passed in makes the message say "generator" without dashes, and the extra list
  // takes the note that apply makes, leaving seen as typed.
  if (r.command == CommandKind::kGenerator) {
    if (words.size() != 2) {
      return fail(kExitUsage, "`velkcap generator` takes one frequency (e.g. 1kHz) or off");
    }
    std::vector<int> ignored;
    if (auto f = apply(r, kOptGenerator, "generator", words[1], ignored)) {
      return fail(f->code, f->message);
    }
  } else if (words.size() > 1) {
    return fail(kExitUsage, "unexpected argument \"" + words[1] + "\"");
  }

  if (r.command == CommandKind::kCapture) {
    // Each has() adds 0 or 1, so the sum is the number of different options given. All three
    // choose the sampling speed, and no order of precedence is defined here, so only one may be
    // used.
    if (has(seen, kOptInterval) + has(seen, kOptRate) + has(seen, kOptTimebase) > 1) {
      return fail(kExitUsage, "give one of --interval, --rate and --timebase");
    }
    // --time and --duration count separately although they fill the same field, so giving both is
    // refused as well.
    if (has(seen, kOptSamples) + has(seen, kOptDuration) + has(seen, kOptTime) > 1) {
      return fail(kExitUsage, "give either --samples or --duration (--time), not both");
    }
    // Looks at what was typed, because a level of 0 in the Request could be the default or
    // "--level 0V". An explicit --trigger none is treated like no trigger.
    if (!r.trigger && (has(seen, kOptEdge) || has(seen, kOptLevel) || has(seen, kOptPosition))) {
      return fail(kExitUsage, "--edge, --level and --position need --trigger a or b");
    }
    // Needs its own test, since same_file does not treat "-" as a file.
    if (r.svg == "-" && r.output == "-") {
      return fail(kExitUsage, "the samples and the plot cannot both go to standard output");
    }
    if (r.format == Format::kText) {
      return fail(kExitUsage, "captures are written as csv, json or sr");
    }
    // No -f was given, so the ending of the output name decides. It has to match in lower case and
    // have something before it, so a file called just ".sr" is written as CSV, as is output
    // without a name.
    if (r.format == Format::kAuto) {
      const std::string& o = r.output;
      const auto ends = [&o](const char* tail) {
        const std::string t(tail);
        return o.size() > t.size() && o.compare(o.size() - t.size(), t.size(), t) == 0;
      };
      r.format = ends(".json") ? Format::kJson : ends(".sr") ? Format::kSigrok : Format::kCsv;
    }
    // Comes after the format has been settled, so that a name ending in .sr meets the same
    // conditions as -f sr.
    if (r.format == Format::kSigrok) {
      if (r.data_to_stdout()) {
        return fail(kExitUsage, "a sigrok session is a zip file: give it a name with -o FILE.sr");
      }
      if (r.raw) return fail(kExitUsage, "sigrok sessions hold volts: --raw does not apply to -f sr");
      if (r.rapid > 0) return fail(kExitUsage, "a sigrok session holds one capture: leave out --rapid");
    }
    // Compares where the paths lead and not only how they are spelled, so a link to the sample
    // file is noticed too.
    if (same_file(r.output, r.svg)) {
      return fail(kExitUsage, "-o and --svg name the same file (" + r.svg +
                                  "): the plot would overwrite the samples");
    }
  }
  if (r.command == CommandKind::kSingle) {
    // The name given to -o is not consulted as it is for capture: "-o log.csv" needs -f csv to
    // hold CSV.
    if (r.format == Format::kAuto) r.format = Format::kText;
    if (r.format == Format::kSigrok) return fail(kExitUsage, "single readings are written as text, csv or json");
    // Without an interval only one reading is taken, so a count would have no meaning.
    if (r.count && !r.every_s) return fail(kExitUsage, "--count needs --every (e.g. --every 1s --count 10)");
  }
  if (r.command == CommandKind::kInfo || r.command == CommandKind::kScan) {
    if (r.format == Format::kAuto) r.format = Format::kText;
    // Runs after the default has been filled in, so only a format typed with -f can fail here.
    if (r.format != Format::kText && r.format != Format::kJson) {
      return fail(kExitUsage, "`velkcap " + std::string(command_name(r.command)) +
                                  "` is written as text or json");
    }
  }

  // Reached only when every check has passed, so the Request handed out has its format settled for
  // capture, single, info and scan.
  result.request = r;
  return result;
}

// The help text is a raw string, printed with its line breaks and spaces as they stand. Its limits
// and defaults are typed in by hand, so a change to a range, an option or an exit code in the code
// has to be repeated here.
const char* usage_text() {
  return R"(Usage: velkcap [OPTION]... COMMAND [OPTION]...
Take captures and readings with a velk printer-port oscilloscope served by
the velklnx daemon.

Commands:
  info                 identify the unit: hardware version, product, open
                       status, calibration record, ranges and timebases
                       (-f json for programs)
  scan                 look at every printer port and list what answers
  capture              take a capture (or several in rapid mode) and write
                       it as CSV or JSON, an SVG plot and/or a summary
  single               take one averaged reading of both channels
  generator FREQ|off   set the unit's signal generator (3 Hz to 250 kHz); the
                       unit has no off setting: "off" stops sending it one
  live                 a scope screen in the browser that keeps updating;
                       takes the capture options as its starting settings

Common options:
  -p, --port N         printer port of the unit, 1 to 3 (default 1)
  -k, --key KEY        shared-memory key of the daemon (velklnx -k), decimal
                       or 0x hex; default: $VELK_KEY, else 8976
  -q, --quiet          no progress bar and no notes on standard error
      --daemon-timeout TIME  give up when the daemon has not finished one
                       command within TIME, 1 s to 1 h (default 60 s): a
                       daemon stopped or hung, not ended
  -h, --help           show this text
  -V, --version        show the version

Front end (capture, single):
      --range V        input range of both channels: 10mV 20mV 50mV 100mV
                       200mV 500mV 1V 2V 5V 10V 20V full scale (10 and 20 mV
                       on the 12- and 16-bit units only); default 5V
      --range-a V, --range-b V      the range of one channel
      --coupling ac|dc              coupling of both channels (default dc)
      --coupling-a ac|dc, --coupling-b ac|dc

Capture:
  -c, --channels a|b|ab   channels to take (default ab)
  -i, --interval TIME  sample interval, e.g. 20ns, 1us, 2.5ms, or a rate,
                       1MHz: the timebase whose interval is nearest is taken
                       (default 1us, or the unit's nearest where it has none
                       so short)
  -r, --rate FREQ      sample rate instead, e.g. 1MHz, 500k (as sigrok-cli's
                       samplerate: M is mega)
  -t, --timebase N     timebase index instead (0 is the fastest)
      --oversample N   average N memory words per sample, 1 to 16 (default 1)
  -n, --samples N      samples per channel (default 1000; 10k is 10000)
  -d, --duration TIME  length of the capture instead of a sample count;
                       without -i the interval is chosen to fit the memory
      --time TIME      the same, with a unit always (sigrok-cli reads a
                       bare number in ms): 100ms, 2s
      --trigger a|b|none   trigger channel (default none: free running)
      --edge rising|falling  trigger edge (default rising)
      --level V        trigger level in volts, e.g. 0.5V, -200mV (default 0)
      --position PCT   trigger position: negative, that share of the capture
                       lies before the trigger (default -50, the middle);
                       0, the capture starts at it; positive, it starts that
                       share of the capture after it (up to 1000)
      --timeout TIME   give up waiting for the trigger after TIME (default:
                       the capture's length + 5 s); the samples taken until
                       then are still written
      --rapid N        take N captures in rapid mode: the front end is set
                       once and held, captures follow each other closely
      --generator FREQ|off  set the signal generator with this capture
  -o, --output FILE    write the samples to FILE ("-": standard output).
                       Without -o they go to standard output unless --svg
                       or --summary is given
  -f, --format csv|json|sr   (default csv, or json / sr for a FILE ending in
                       .json / .sr); sr is a sigrok session for PulseView and
                       sigrok-cli
      --raw            calibrated counts instead of volts (full scale 2048,
                       or 32767 on the 16-bit unit)
      --svg FILE       draw the capture like a scope screen into an SVG file
                       ("-": standard output)
      --summary        print frequency, amplitude and levels per channel
                       (on standard output when the samples go elsewhere)

Live (a web page, until Ctrl-C):
      --listen ADDR:PORT  where to serve it (default 127.0.0.1:8080; port 0
                       picks a free one); the printed URL carries the token
                       every request needs, on loopback too
      --open           start a browser on the page (handed a page that only
                       this user can read, which forwards to the URL)
      --max-connections N  connections served at once, in all (default 64,
                       at most 4096, fewer where the descriptor limit says so)
      --max-per-peer N  connections from one address (default 16)

Single reading:
  -f, --format text|csv|json   (default text); --raw for counts
      --every TIME     a logger: a reading every TIME (at least 100 ms) or
                       at a rate (at most 10Hz), one timestamped row each,
                       until Ctrl-C
      --count N        stop after N readings

Info and scan:
  -f, --format text|json   (default text)

A capture expected to last over a second shows a progress bar on a
terminal; Ctrl-C (or SIGTERM) stops it and writes what was taken.

Times are at most 1000000 s. An unknown option is answered with the nearest
known one, and sigrok-cli's --scan, -O, --config with velkcap's own.

Exit status: 0 done; 1 the unit or the daemon failed, or the output could
not be written; 2 the command line was not understood; 3 a setting was
refused (the message names what is accepted); 4 no trigger came within the
timeout; 5 no daemon serves the key; 130 interrupted (143 after SIGTERM).

Examples:
  velkcap info
  velkcap capture --range 5V --interval 10us -n 2000 --trigger a --level 0.5V -o scope.csv
  velkcap capture -c a --duration 5ms --svg scope.svg --summary
  velkcap single --range-a 2V
  velkcap single --every 1s --count 60 -f csv -o log.csv
  velkcap capture -c a -d 10ms -o scope.sr
  velkcap capture -r 100k --samples 2000 -o scope.csv   (sigrok-cli's words)
  velkcap scan
  velkcap generator 1kHz
)";
}

}  // namespace velkcap
