// What both pages share: the words of the classes, text for markup, the
// style sheet and head, the SVG pieces, the shaded stretches and the time
// axis.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "page.h"
#include "page_draw.h"

// ------------------------------------------------------------ classes

const char* class_key(int page_class) {
  // Indexed by PageClass, so the order must follow the enum. A class added there without an entry
  // here would leave a null pointer that stretch_rects turns into a std::string. The same words
  // are the selectors in STYLE.
  static const char* const keys[PAGE_CLASSES] = {"flagged", "checksum", "stale", "nodata"};
  return page_class >= 0 && page_class < PAGE_CLASSES ? keys[page_class] : "";
}

const char* class_words(int page_class) {
  static const char* const words[PAGE_CLASSES] = {"Status parameter not 0", "checksum mismatch",
                                                  "stale sequence word",
                                                  "no checked data yet, or a frame gap"};
  return page_class >= 0 && page_class < PAGE_CLASSES ? words[page_class] : "";
}

// ------------------------------------------------------------ text

namespace {

// The length of the valid UTF-8 sequence at s[i] (of n bytes), 0 for none.
size_t utf8_length(const unsigned char* s, size_t i, size_t n) {
  unsigned char b = s[i];
  // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte,
  // or one from 0xF8 up, matches nothing and gives 0.
  size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (length <= 1) return length;
  // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  uint32_t cp = b & (0x7Fu >> length);
  for (size_t k = 1; k < length; ++k) {
    // The bounds test comes first, so a sequence cut off by the end of the text is rejected
    // without reading past it.
    if (i + k >= n || (s[i + k] >> 6) != 2) return 0;
    cp = cp << 6 | (s[i + k] & 0x3Fu);
  }
  static const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (C0 AF decodes to 0x2F, below the 0x80 a two-byte sequence needs),
  // values beyond Unicode's range, and surrogates.
  if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// Not idempotent: text already escaped has its & escaped again, so call it once, on raw text.
std::string xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0, n = text.size(); i < n;) {
    char c = text[i];
    size_t length = utf8_length(s, i, n);
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    // An invalid sequence advances by one byte only, so decoding picks up again at the next good
    // character: E2 82 followed by 'A' gives two U+FFFD and then the A.
    i += 1;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (length == 0)
          out += "\xEF\xBF\xBD";  // a byte of no UTF-8 character: U+FFFD
        else if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n')
          out += ' ';  // control bytes are not characters XML allows
        else
          out += c;
    }
  }
  return out;
}

std::string label_number(double value) {
  char text[64];
  // Also catches negative zero, which would print as "-0".
  if (value == 0) return "0";
  // NaN and infinities fail this test or the one for 'e' below, and come out as printf's words for
  // them. 1234567 first becomes 1.23457e+06 and is then reprinted as 1234567; 0.00005 stays
  // 5.0000e-05.
  if (std::fabs(value) < 1e9 && std::fabs(value) >= 1e-4)
    snprintf(text, sizeof text, "%.6g", value);
  else
    snprintf(text, sizeof text, "%.4e", value);
  // "%.6g" still chooses an exponent from a million on.
  if (strchr(text, 'e') != nullptr && std::fabs(value) >= 1 && std::fabs(value) < 1e9)
    snprintf(text, sizeof text, "%.0f", value);
  return text;
}

std::string coordinate(double value) {
  // Tenths, rounded half to even; written without printf, as a page has
  // tens of thousands of them.
  double tenths = std::nearbyint(value * 10);
  // Written as a negated comparison so that NaN is caught along with infinities and huge values;
  // all become 0, which keeps the cast to int64_t defined and the digits within the buffer.
  if (!(std::fabs(tenths) < 1e15)) tenths = 0;
  int64_t t = int64_t(tenths);
  char text[32];
  char* end = text + sizeof text;
  char* p = end;
  uint64_t u = t < 0 ? uint64_t(-t) : uint64_t(t);
  // The digits are written backwards from the buffer's end, tenths first and only when not 0:
  // 12.34 is 123 tenths and gives "12.3", while 12.0 gives "12".
  if (u % 10 != 0) {
    *--p = char('0' + u % 10);
    *--p = '.';
  }
  u /= 10;
  // Runs at least once, so 0.5 keeps its leading zero. A value that rounds to zero from below has
  // t == 0 and gets no minus sign.
  do {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (t < 0) *--p = '-';
  return std::string(p, end);
}

std::string html_table(const char* css_class, const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows) {
  // The class, headers and cells go in as they are, so the caller escapes them. Rows are not
  // padded to the number of headers.
  std::string out = std::string("<table class=\"") + css_class + "\">\n<tr>";
  for (const std::string& h : headers) out += "<th>" + h + "</th>";
  out += "</tr>\n";
  for (const std::vector<std::string>& row : rows) {
    out += "<tr>";
    for (const std::string& cell : row) out += "<td>" + cell + "</td>";
    out += "</tr>\n";
  }
  out += "</table>\n";
  return out;
}

// ------------------------------------------------------------ drawing

namespace {

// Inserted unescaped by page_head, so it must stay free of < and & for the page to be well-formed
// XML. The .hit rule uses a zero opacity rather than fill:none, because a shape without a fill
// would not react to hovering inside it and its title would not show.
const char STYLE[] =
    "body{font-family:sans-serif;font-size:13px;margin:16px;color:#222;background:#fff}\n"
    "h1{font-size:20px;margin:0 0 4px 0}h2{font-size:14px;margin:14px 0 2px 0}\n"
    "h2 .unit{color:#555;font-weight:normal}h2 .about{color:#777;font-weight:normal;font-size:12px}\n"
    "p.facts{margin:2px 0;color:#444}\n"
    "svg{display:block}svg text{font-family:sans-serif;font-size:11px;fill:#333}\n"
    ".frame{fill:#fafafa;stroke:#999;stroke-width:1}\n"
    ".grid{stroke:#ddd;stroke-width:1}\n"
    ".line{fill:none;stroke:#1f5fa8;stroke-width:1.2}\n"
    ".flagged{fill:#e8d44d;fill-opacity:0.45}\n"
    ".checksum{fill:#d62728;fill-opacity:0.45}\n"
    ".stale{fill:#ff7f0e;fill-opacity:0.45}\n"
    ".nodata{fill:#7f7f7f;fill-opacity:0.35}\n"
    ".col-flagged{fill:#e8d44d}.col-checksum{fill:#d62728}.col-stale{fill:#ff7f0e}.col-nodata{fill:#7f7f7f}\n"
    ".gap{fill:#222;fill-opacity:0.6}\n"
    ".backward{fill:#9467bd}\n"
    ".ring{fill:#2ca02c}\n"
    ".hit{fill:#000;fill-opacity:0}\n"
    ".bars-checksum{fill:#d62728}.bars-stale{fill:#ff7f0e}\n"
    "table{border-collapse:collapse;margin:12px 0}\n"
    "th,td{border:1px solid #bbb;padding:2px 8px;text-align:right}\n"
    "th{background:#eee}td:first-child,th:first-child{text-align:left}\n"
    ".legend span{display:inline-block;width:14px;height:10px;margin:0 4px 0 12px;vertical-align:middle}\n";

}  // namespace

// Leaves body and html open; PAGE_END closes them.
std::string page_head(const std::string& title) {
  return "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
         "<meta charset=\"utf-8\"/>\n<title>" +
         xml_escape(title) + "</title>\n<style>\n" + STYLE + "</style>\n</head>\n<body>\n<h1>" +
         xml_escape(title) + "</h1>\n";
}

std::string facts_html(const std::vector<std::string>& facts) {
  std::string out;
  for (const std::string& f : facts) out += "<p class=\"facts\">" + xml_escape(f) + "</p>\n";
  return out;
}

std::string legend_swatch(const char* css) {
  // The inline display overrides the style sheet's svg{display:block}, which would put each swatch
  // on a line of its own.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"10\" style=\"display:inline;"
         "vertical-align:middle;margin:0 4px 0 12px\"><rect class=\"" +
         std::string(css) + "\" width=\"14\" height=\"10\"/></svg>";
}

// The viewBox equals the pixel size, so one unit of a coordinate is one CSS pixel. The caller
// appends the closing svg tag.
std::string svg_open(double height, const std::string& label) {
  std::string w = coordinate(SVG_WIDTH), h = coordinate(height);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " +
         w + " " + h + "\" role=\"img\" aria-label=\"" + xml_escape(label) + "\">\n";
}

double place_x(const Timeline& t, double place) {
  // At least 1, so a timeline without frames does not divide by zero.
  double total = double(std::max<uint64_t>(t.used, 1));
  // Place 750 of 1500 lies at 130 + 1000 * 750 / 1500 = 630. The clamp matters for the last bin,
  // which may reach past the places taken: with 1501 used and a width of 2 it ends at 1502 but is
  // drawn to 1501. The scale depends on t.used, so draw only after the last frame.
  return LEFT + PLOT_WIDTH * std::min(place, total) / total;
}

std::string rect(const char* css, double x0, double y0, double x1, double y1, const std::string& extra) {
  // Widens to the right only, so a narrow stretch among many thousands of places remains visible.
  if (x1 - x0 < 1) x1 = x0 + 1;
  return "<rect class=\"" + std::string(css) + "\" x=\"" + coordinate(x0) + "\" y=\"" + coordinate(y0) +
         "\" width=\"" + coordinate(x1 - x0) + "\" height=\"" + coordinate(y1 - y0) + "\"" + extra;
}

namespace {

std::string frames_text(uint32_t first, uint32_t last) {
  return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

// A stretch's title: its class and frames, or what the numbering does there.
std::string stretch_title(const Stretch& x, bool jumps, const std::string& frames) {
  // `jumps` decides how kind is read, since the two enums share values: 1 is a checksum mismatch
  // in a series but a backward jump on the numbering lane.
  if (!jumps)
    return std::string(class_words(x.kind)) + ": frame" + (x.first_frame == x.last_frame ? " " : "s ") +
           frames + " (" + std::to_string(x.frames) + " frame" + (x.frames == 1 ? "" : "s") + ")";
  if (x.kind == JUMP_GAP)
    return "gap: frame number" + std::string(x.first_frame == x.last_frame ? " " : "s ") + frames +
           " missing (" + std::to_string(x.frames) + ")";
  if (x.kind == JUMP_BACKWARD)
    return "backward jump: frame " + std::to_string(x.first_frame) + " to " + std::to_string(x.last_frame);
  return "ring: reading goes on at the file's start, frame " + std::to_string(x.first_frame) + " to " +
         std::to_string(x.last_frame);
}

}  // namespace

std::string stretch_rects(const Timeline& t, const StretchList& s, double y0, double y1, bool jumps,
                          const char* drawn_as) {
  std::string out;
  for (const Stretch& x : s.list) {
    // Goes into data-class even when drawn_as replaces it as the CSS class, so scripts can still
    // tell an invisible "hit" rectangle's class.
    const char* css = jumps ? (x.kind == JUMP_GAP        ? "gap"
                               : x.kind == JUMP_BACKWARD ? "backward"
                                                         : "ring")
                            : class_key(x.kind);
    std::string frames = frames_text(x.first_frame, x.last_frame);
    std::string title = stretch_title(x, jumps, frames);
    // last_place is inclusive, hence the + 1: a stretch of place 10 alone, with 1000 places used,
    // runs from x 140 to 141.
    double x0 = place_x(t, double(x.first_place)), x1 = place_x(t, double(x.last_place + 1));
    // Backward jumps and ring marks are points on the axis: a bar 2 wide, centred on the first
    // place.
    if (jumps && x.kind != JUMP_GAP) x0 -= 1, x1 = x0 + 2;
    if (jumps && x.kind == JUMP_GAP) x1 = std::max(x1, x0 + 2);
    out += rect(drawn_as != nullptr ? drawn_as : css, x0, y0, x1, y1,
                " data-class=\"" + std::string(css) + "\" data-frames=\"" + frames + "\">") +
           "<title>" + xml_escape(title) + "</title></rect>\n";
  }
  return out;
}

// Also called with the bin after the last to get a right edge; place_x clamps it to the plot.
double bin_x(const Timeline& t, size_t b) { return place_x(t, double(uint64_t(b) * t.width)); }

bool page_put(PageOut& out, const std::string& piece) {
  // The first error sticks: later pieces are dropped, so a caller may check once at the end.
  if (out.error != 0) return false;
  // The string wins when both targets are set; without it, file must not be null.
  if (out.text != nullptr) {
    *out.text += piece;
    return true;
  }
  // Cleared so that an older errno is not reported; a short write that sets none is recorded as
  // EIO. Success means stdio took the bytes, and a full disk may only show when the file is
  // flushed or closed.
  errno = 0;
  if (fwrite(piece.data(), 1, piece.size(), out.file) == piece.size()) return true;
  out.error = errno != 0 ? errno : EIO;
  return false;
}
