#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "summary.h"
#include "quantities.h"
#include "screen.h"

namespace velk::client {

namespace {

constexpr double kDiv = 80.0;  // pixels per division
constexpr double kLeft = 110.0;
constexpr double kTop = 64.0;
constexpr double kScreenW = kDiv * kDivisionsX;
constexpr double kScreenH = kDiv * kDivisionsY;
constexpr double kWidth = kLeft + kScreenW + 110.0;
constexpr double kHeight = kTop + kScreenH + 112.0;

constexpr const char* kColour[2] = {"#ffd23c", "#3cd2ff"};
constexpr const char* kTriggerColour = "#ff8a3c";
constexpr const char* kFont = "DejaVu Sans, Helvetica, Arial, sans-serif";

std::string fmt(double v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

void text(std::ostream& out, double x, double y, const std::string& s, const char* anchor,
          const char* colour, double size, const char* weight = "normal") {
  out << "<text x=\"" << fmt(x) << "\" y=\"" << fmt(y) << "\" text-anchor=\"" << anchor
      << "\" fill=\"" << colour << "\" font-size=\"" << fmt(size) << "\" font-weight=\"" << weight
      << "\" xml:space=\"preserve\">" << escape(s) << "</text>\n";
}

// The screen's y for volts on a channel's scale: four divisions of it above
// zero at the top edge, four below at the bottom.
double y_of(double volts, double volts_per_div) {
  const double y = kTop + kScreenH / 2.0 - volts / (volts_per_div * kDivisionsY / 2.0) * (kScreenH / 2.0);
  return std::clamp(y, kTop - 4.0, kTop + kScreenH + 4.0);
}

}  // namespace

TimeAxis time_axis(double t0_s, double span_s) {
  TimeAxis axis;
  double per_div = time_per_division(span_s);
  for (;;) {
    // The left edge on a whole division, so that the lines fall on round
    // times and one passes through the trigger at 0. A trace that begins
    // at or after t = 0 starts at the left edge; one around the trigger
    // sits in the middle of the screen where it fits there.
    // A trace may overhang the screen by a hundredth of it: a capture of
    // ten divisions' length around the trigger sits a sample or two off
    // centre, and the next step would leave half the screen empty.
    const double slack = per_div * kDivisionsX * 0.01;
    const double flush = std::floor(t0_s / per_div + 1e-9) * per_div;
    const double centred =
        t0_s < 0 ? std::round((t0_s + span_s / 2) / per_div - kDivisionsX / 2.0) * per_div : flush;
    for (const double left : {centred, flush}) {
      if (left <= t0_s + slack && left + kDivisionsX * per_div >= t0_s + span_s - slack) {
        axis.left_s = left;
        axis.per_division_s = per_div;
        return axis;
      }
    }
    per_div = time_per_division(per_div * kDivisionsX * 1.01);
  }
}

namespace {

// Points of one trace, on a screen whose left edge is at `left` seconds and
// which shows `screen` seconds. More samples than twice the pixels they
// cover are drawn as the low and high of each pixel column, so that the
// envelope of a long capture shows and the file stays small.
std::string trace_points(const CaptureResult& r, std::size_t k, int ch, double left, double screen) {
  const auto& counts = r.traces[k].counts[static_cast<std::size_t>(ch)];
  const double vdiv = volts_per_div(r.setup.channel[static_cast<std::size_t>(ch)].range_mv);
  std::string pts;
  auto add = [&](double x, double volts) {
    pts += fmt(x) + "," + fmt(y_of(volts, vdiv)) + " ";
  };
  const std::size_t n = counts.size();
  const auto x_of = [&](double t) { return kLeft + (t - left) / screen * kScreenW; };
  if (n == 0) return pts;
  const double x_first = x_of(sample_time_s(r, 0));
  const double x_last = x_of(sample_time_s(r, n - 1));
  const auto columns = static_cast<std::size_t>(std::max(1.0, std::ceil(x_last - x_first)));
  if (n <= 2 * columns) {
    for (std::size_t i = 0; i < n; ++i) add(x_of(sample_time_s(r, i)), sample_volts(r.setup, ch, counts[i]));
    return pts;
  }
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t a = c * n / columns, b = std::max(a + 1, (c + 1) * n / columns);
    int16_t lo = counts[a], hi = counts[a];
    std::size_t lo_at = a, hi_at = a;
    for (std::size_t i = a; i < b && i < n; ++i) {
      if (counts[i] < lo) lo = counts[i], lo_at = i;
      if (counts[i] > hi) hi = counts[i], hi_at = i;
    }
    const double x = x_first + static_cast<double>(c) + 0.5;
    // In time order, so that the line joins columns without a spike.
    if (lo_at <= hi_at) {
      add(x, sample_volts(r.setup, ch, lo));
      add(x, sample_volts(r.setup, ch, hi));
    } else {
      add(x, sample_volts(r.setup, ch, hi));
      add(x, sample_volts(r.setup, ch, lo));
    }
  }
  return pts;
}

void grid(std::ostream& out) {
  out << "<rect x=\"" << fmt(kLeft) << "\" y=\"" << fmt(kTop) << "\" width=\"" << fmt(kScreenW)
      << "\" height=\"" << fmt(kScreenH) << "\" fill=\"#050a07\" stroke=\"#8a8f8a\" stroke-width=\"1.5\"/>\n";
  out << "<g stroke=\"#4a5a4e\" stroke-width=\"1\" stroke-dasharray=\"2,3\">\n";
  for (int i = 1; i < kDivisionsX; ++i) {
    if (i == kDivisionsX / 2) continue;
    const double x = kLeft + i * kDiv;
    out << "<line x1=\"" << fmt(x) << "\" y1=\"" << fmt(kTop) << "\" x2=\"" << fmt(x) << "\" y2=\""
        << fmt(kTop + kScreenH) << "\"/>\n";
  }
  for (int i = 1; i < kDivisionsY; ++i) {
    if (i == kDivisionsY / 2) continue;
    const double y = kTop + i * kDiv;
    out << "<line x1=\"" << fmt(kLeft) << "\" y1=\"" << fmt(y) << "\" x2=\"" << fmt(kLeft + kScreenW)
        << "\" y2=\"" << fmt(y) << "\"/>\n";
  }
  out << "</g>\n";
  // The centre axes carry five minor ticks per division, as on a graticule.
  const double cx = kLeft + kScreenW / 2.0, cy = kTop + kScreenH / 2.0;
  out << "<g stroke=\"#5d6b61\" stroke-width=\"1\">\n";
  out << "<line x1=\"" << fmt(cx) << "\" y1=\"" << fmt(kTop) << "\" x2=\"" << fmt(cx) << "\" y2=\""
      << fmt(kTop + kScreenH) << "\"/>\n";
  out << "<line x1=\"" << fmt(kLeft) << "\" y1=\"" << fmt(cy) << "\" x2=\"" << fmt(kLeft + kScreenW)
      << "\" y2=\"" << fmt(cy) << "\"/>\n";
  for (int i = 1; i < kDivisionsX * 5; ++i) {
    const double x = kLeft + i * kDiv / 5.0;
    const double h = i % 5 == 0 ? 6.0 : 3.5;
    out << "<line x1=\"" << fmt(x) << "\" y1=\"" << fmt(cy - h) << "\" x2=\"" << fmt(x) << "\" y2=\""
        << fmt(cy + h) << "\"/>\n";
  }
  for (int i = 1; i < kDivisionsY * 5; ++i) {
    const double y = kTop + i * kDiv / 5.0;
    const double w = i % 5 == 0 ? 6.0 : 3.5;
    out << "<line x1=\"" << fmt(cx - w) << "\" y1=\"" << fmt(y) << "\" x2=\"" << fmt(cx + w) << "\" y2=\""
        << fmt(y) << "\"/>\n";
  }
  out << "</g>\n";
}

}  // namespace

void write_svg(std::ostream& out, const CaptureResult& r) {
  const CaptureSetup& s = r.setup;
  const std::size_t n = trace_length(r);
  const double dt = s.interval_ns * 1e-9;
  const double t0 = sample_time_s(r, 0);
  // A capture stopped before its end keeps the screen of the one asked
  // for, with what it took from the left edge.
  const double asked = static_cast<double>(std::max<std::size_t>(n, r.first_sample > 0 || n == 0 ? s.samples : n));
  const double span = std::max(asked * dt, 1e-12);
  // The screen shows ten divisions of a 1-2-5 step, as a scope's time/div
  // knob does; the capture keeps the unit's own interval and fills as much
  // of the screen as it lasts.
  const TimeAxis axis = time_axis(t0, span);
  const double screen_left = axis.left_s;
  const double screen = axis.per_division_s * kDivisionsX;

  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << fmt(kWidth) << "\" height=\""
      << fmt(kHeight) << "\" viewBox=\"0 0 " << fmt(kWidth) << " " << fmt(kHeight)
      << "\" font-family=\"" << kFont << "\">\n";
  out << "<title>velkcap capture</title>\n";
  out << "<defs><clipPath id=\"screen\"><rect x=\"" << fmt(kLeft) << "\" y=\"" << fmt(kTop)
      << "\" width=\"" << fmt(kScreenW) << "\" height=\"" << fmt(kScreenH) << "\"/></clipPath></defs>\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"#1c1f24\"/>\n";

  // Heading: the unit and the acquisition.
  std::string title = "port " + std::to_string(s.unit.port) + "  \u00b7  hardware version " +
                      std::to_string(s.unit.hw_version);
  if (!s.unit.variant.empty()) {
    title += " (" + s.unit.variant + ", " + std::to_string(s.unit.converter_bits) + "-bit)";
  }
  title += "  \u00b7  " + std::to_string(n) + " samples at " + format_si(dt, "s");
  if (s.oversample > 1) title += " (oversample " + std::to_string(s.oversample) + ")";
  if (s.trigger.enabled) {
    title += std::string("  \u00b7  trigger ") + channel_name(s.trigger.channel) + " " +
             (s.trigger.falling ? "\u2193 " : "\u2191 ") + format_si(s.trigger.level_v, "V");
  } else {
    title += "  \u00b7  no trigger";
  }
  text(out, kLeft, 26, "velkcap", "start", "#e8e8e8", 17, "bold");
  text(out, kLeft + 82, 26, title, "start", "#b8bcc4", 13.5);
  if (r.ending != Ending::kComplete) {
    text(out, kLeft, 48,
         r.ending == Ending::kInterrupted ? "INTERRUPTED: partial capture"
         : r.free_running_in_place       ? "NOT TRIGGERED: free running"
                                         : "NOT TRIGGERED",
         "start", "#ff5050", 12.5, "bold");
  }

  grid(out);

  // Volts of each channel along its own side, one label per division.
  for (int ch = 0; ch < 2; ++ch) {
    const ChannelSetup& c = s.channel[static_cast<std::size_t>(ch)];
    if (!c.enabled) continue;
    const double vdiv = volts_per_div(c.range_mv);
    const bool left = ch == 0 || !s.channel[0].enabled;
    const double x = left ? kLeft - 10.0 : kLeft + kScreenW + 10.0;
    for (int i = 0; i <= kDivisionsY; ++i) {
      const double v = vdiv * (kDivisionsY / 2 - i);
      text(out, x, kTop + i * kDiv + 4.5, std::fabs(v) < 1e-12 ? "0 V" : format_si(v, "V"),
           left ? "end" : "start", kColour[ch], 12);
    }
    text(out, x, kTop - 10.0, std::string(channel_name(ch)) + " (volts)", left ? "end" : "start",
         kColour[ch], 12.5, "bold");
  }

  // Time along the bottom, one label per division: whole multiples of the
  // step.
  for (int i = 0; i <= kDivisionsX; ++i) {
    const double t = screen_left + axis.per_division_s * i;
    text(out, kLeft + i * kDiv, kTop + kScreenH + 20.0,
         std::fabs(t) < axis.per_division_s * 1e-6 ? "0 s" : format_si(t, "s"), "middle", "#d0d4da", 12);
  }
  text(out, kLeft + kScreenW / 2.0, kTop + kScreenH + 40.0,
       timed_from_trigger(r) ? "time from the trigger" : "time from the first sample", "middle",
       "#9aa0a8", 12);

  // Traces: rapid captures drawn faint beneath the last one, like persistence.
  out << "<g clip-path=\"url(#screen)\" fill=\"none\" stroke-width=\"1.6\" stroke-linejoin=\"round\">\n";
  for (std::size_t k = 0; k < r.traces.size(); ++k) {
    const bool last = k + 1 == r.traces.size();
    for (int ch = 0; ch < 2; ++ch) {
      if (r.traces[k].counts[static_cast<std::size_t>(ch)].empty()) continue;
      out << "<polyline class=\"trace-" << channel_name(ch) << "\" stroke=\"" << kColour[ch]
          << "\" stroke-opacity=\"" << (last ? "1" : "0.3") << "\" points=\""
          << trace_points(r, k, ch, screen_left, screen) << "\"/>\n";
    }
  }
  out << "</g>\n";

  // The trigger: a marker on the top edge at its time and one on the edge of
  // the trigger channel's scale at its level.
  if (s.trigger.enabled) {
    const double xt = kLeft + (0.0 - screen_left) / screen * kScreenW;
    if (!timed_from_trigger(r)) {
      // No trigger came: there is no time to mark, only the level.
    } else if (xt >= kLeft - 0.5 && xt <= kLeft + kScreenW + 0.5) {
      out << "<line class=\"trigger\" x1=\"" << fmt(xt) << "\" y1=\"" << fmt(kTop) << "\" x2=\""
          << fmt(xt) << "\" y2=\"" << fmt(kTop + kScreenH) << "\" stroke=\"" << kTriggerColour
          << "\" stroke-opacity=\"0.55\" stroke-dasharray=\"6,4\"/>\n";
      out << "<path d=\"M" << fmt(xt - 8) << "," << fmt(kTop - 14) << " L" << fmt(xt + 8) << ","
          << fmt(kTop - 14) << " L" << fmt(xt) << "," << fmt(kTop - 1) << " Z\" fill=\""
          << kTriggerColour << "\"/>\n";
      text(out, xt, kTop - 17, "T", "middle", kTriggerColour, 11, "bold");
    } else if (xt < kLeft) {
      // A capture that starts after the trigger: say how long after.
      text(out, kLeft + 6, kTop + 18, "\u25c0 T  " + format_si(t0, "s") + " before the screen", "start",
           kTriggerColour, 12, "bold");
    }
    const int ch = s.trigger.channel == 1 ? 1 : 0;
    const double yl = y_of(s.trigger.level_v, volts_per_div(s.channel[static_cast<std::size_t>(ch)].range_mv));
    const bool left = ch == 0 || !s.channel[0].enabled;
    // Just inside the screen's edge, pointing in, clear of the volt labels.
    const double xe = left ? kLeft + 13.0 : kLeft + kScreenW - 13.0;
    const double dir = left ? -1.0 : 1.0;
    out << "<path d=\"M" << fmt(xe) << "," << fmt(yl) << " L" << fmt(xe + dir * 12) << ","
        << fmt(yl - 7) << " L" << fmt(xe + dir * 12) << "," << fmt(yl + 7) << " Z\" fill=\""
        << kColour[ch] << "\" stroke=\"" << kTriggerColour << "\" stroke-width=\"1.5\"/>\n";
    out << "<line x1=\"" << fmt(kLeft) << "\" y1=\"" << fmt(yl) << "\" x2=\"" << fmt(kLeft + kScreenW)
        << "\" y2=\"" << fmt(yl) << "\" stroke=\"" << kTriggerColour
        << "\" stroke-opacity=\"0.35\" stroke-dasharray=\"2,6\" clip-path=\"url(#screen)\"/>\n";
  }

  // Footer: scale per division and what each trace measures.
  double y = kTop + kScreenH + 66.0;
  double x = kLeft;
  for (int ch = 0; ch < 2; ++ch) {
    const ChannelSetup& c = s.channel[static_cast<std::size_t>(ch)];
    if (!c.enabled || r.traces.empty()) continue;
    const TraceStats st = channel_stats(r, r.traces.size() - 1, ch);
    std::string f = "\u2014";
    if (st.periodicity == Periodicity::kPeriodic) f = format_si(*st.frequency_hz, "Hz");
    if (st.periodicity == Periodicity::kSlow) f = "< " + format_si(st.below_hz, "Hz");
    if (st.periodicity == Periodicity::kIrregular) f = "irregular";
    std::string line = std::string(channel_name(ch)) + "  " + format_si(volts_per_div(c.range_mv), "V") +
                       "/div " + (c.dc ? "DC" : "AC") + "   f " + f +
                       "   " + format_si(st.max_v - st.min_v, "Vpp") + "   mean " + format_si(st.mean_v, "V");
    text(out, x, y, line, "start", kColour[ch], 13);
    if (r.traces.back().overflow[static_cast<std::size_t>(ch)]) {
      text(out, x + 400, y, "OVERFLOW", "start", "#ff5050", 13, "bold");
    }
    y += 20.0;
  }
  text(out, kLeft + kScreenW, kTop + kScreenH + 66.0, format_si(axis.per_division_s, "s") + "/div",
       "end", "#d0d4da", 13);
  if (r.traces.size() > 1) {
    text(out, kLeft + kScreenW, kTop + kScreenH + 86.0,
         std::to_string(r.traces.size()) + " captures (rapid mode)", "end", "#b8bcc4", 12);
  }
  out << "</svg>\n";
}

}  // namespace velk::client
