/*
 * Reads a small subset of SVG into a single path. The document reader scans for the tags it knows,
 * hands their attribute text to the platform's attribute parser, and appends each shape to the
 * same path in document order. Path data is first cut into tokens, one per command letter or
 * number, and then run by a loop that tracks the current point and the start of the subpath.
 * Malformed input raises no error: a missing or unreadable number counts as 0 and unknown
 * characters are skipped.
 */
#include "receiver/uikit/glyphs/svg_glyph_reader.h"

#include "platform/ui/svg_attributes.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <vector>

using mw::ui::Path;
using mw::ui::Point;
using mw::ui::Rect;

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_word(char c) {
    return is_letter(c) || is_digit(c) || c == '_';
}

// Only these letters become command tokens. The list must match the cases in
// mw_svg_read_path_data, because a letter without a case there ends the path.
bool is_command(char c) {
    switch (c) {
    case 'M':
    case 'm':
    case 'L':
    case 'l':
    case 'H':
    case 'h':
    case 'V':
    case 'v':
    case 'C':
    case 'c':
    case 'A':
    case 'a':
    case 'Z':
    case 'z':
        return true;
    default:
        return false;
    }
}

// Length of `[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?` at i, 0 when none. Digits are taken
// greedily, so "011" is one number.
size_t number_length(std::string_view s, size_t i) {
    size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t digits = j;
    while (j < s.size() && is_digit(s[j]))
        ++j;
    // A number stops at a second dot or at a sign, so compact data needs no separators: "1.5.5"
    // splits into "1.5" and ".5", and "2.25-2.25" into "2.25" and "-2.25".
    if (j > digits) {
        if (j < s.size() && s[j] == '.') {
            ++j;
            while (j < s.size() && is_digit(s[j]))
                ++j;
        }
    } else if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
        j += 2;
        while (j < s.size() && is_digit(s[j]))
            ++j;
    } else {
        return 0;
    }
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        size_t exp_digits = k;
        while (k < s.size() && is_digit(s[k]))
            ++k;
        // An exponent counts only with digits after it; for "2e" the length stays 1 and the "e" is
        // left to the caller.
        if (k > exp_digits) j = k;
    }
    return j - i;
}

using Attributes = mw::ui::SvgAttributes;

const std::string *find(const Attributes &a, std::string_view name) {
    auto it = a.find(name);
    return it == a.end() ? nullptr : &it->second;
}

double attr_number(const Attributes &a, std::string_view name) {
    const std::string *v = find(a, name);
    return v ? mw_svg_number(*v) : 0;
}

void add_rect(const Attributes &a, Path &path) {
    double x = attr_number(a, "x"), y = attr_number(a, "y");
    double w = attr_number(a, "width"), h = attr_number(a, "height");
    const std::string *rx_text = find(a, "rx");
    const std::string *ry_text = find(a, "ry");
    // A radius given on one axis serves for both. ry copies rx before either is limited, so each
    // is then held to its own side: rx 10 on an 18.5 by 12.5 rect becomes 9.25 across and 6.25
    // down.
    double rx = rx_text ? mw_svg_number(*rx_text) : (ry_text ? mw_svg_number(*ry_text) : 0);
    double ry = ry_text ? mw_svg_number(*ry_text) : rx;
    // At most half the side; a value that is not a number takes the half too.
    if (!(rx <= w / 2)) rx = w / 2;
    if (!(ry <= h / 2)) ry = h / 2;
    path.addRoundedRect(Rect::make(x, y, w, h), rx, ry);
}

void add_circle(const Attributes &a, Path &path) {
    double cx = attr_number(a, "cx"), cy = attr_number(a, "cy"), r = attr_number(a, "r");
    // Centre and radius become the bounding square: centre (15, 7.25) with r 2 gives origin (13,
    // 5.25) and side 4.
    path.addEllipse(Rect::make(cx - r, cy - r, 2 * r, 2 * r));
}

} // namespace

// Text after the number is ignored, so "12px" reads as 12. A plus is skipped only when no minus
// follows; "+-5" therefore fails to parse and gives 0, not -5. A value out of double's range gives
// 0 as well.
double mw_svg_number(std::string_view text) {
    size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    // from_chars takes no plus sign.
    if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-') ++i;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), v);
    if (ec != std::errc()) return 0;
    return v;
}

void mw_svg_read_path_data(std::string_view s, Path &path) {
    std::vector<std::string_view> tokens;
    for (size_t i = 0; i < s.size();) {
        if (is_command(s[i])) {
            tokens.push_back(s.substr(i, 1));
            ++i;
            continue;
        }
        size_t n = number_length(s, i);
        if (n == 0) {
            ++i; // separators and unknown commands vanish
            continue;
        }
        tokens.push_back(s.substr(i, n));
        i += n;
    }

    // Number tokens start with a digit, a sign or a dot, so a single letter can only be a command.
    auto is_letter_token = [](std::string_view t) { return t.size() == 1 && is_letter(t[0]); };
    size_t pos = 0;
    // The next token as a number; at the end of the stream 0, consuming nothing.
    auto arg = [&]() {
        if (pos >= tokens.size()) return 0.0;
        return mw_svg_number(tokens[pos++]);
    };
    // Data that opens with numbers is read as a move. Starting the current point at the origin
    // makes a leading relative move act like an absolute one.
    char command = 'M';
    Point current{0, 0}, start{0, 0};
    while (pos < tokens.size()) {
        // Without a new letter the previous command repeats with the next numbers. Each pass takes
        // at least one token, either the letter here or a number in its case, so the loop ends.
        if (is_letter_token(tokens[pos])) command = tokens[pos++][0];
        bool relative = command >= 'a' && command <= 'z';
        Point base = relative ? current : Point{0, 0};
        switch (relative ? static_cast<char>(command - 'a' + 'A') : command) {
        case 'M': {
            double x = arg(), y = arg();
            current = start = {base.x + x, base.y + y};
            path.moveTo(current);
            // Further pairs after a move are lines, not moves: "M4 7 9 7" moves to (4, 7) and then
            // draws to (9, 7).
            command = relative ? 'l' : 'L';
            break;
        }
        case 'L': {
            double x = arg(), y = arg();
            current = {base.x + x, base.y + y};
            path.lineTo(current);
            break;
        }
        case 'H': {
            double x = arg();
            current = {base.x + x, current.y};
            path.lineTo(current);
            break;
        }
        case 'V': {
            double y = arg();
            current = {current.x, base.y + y};
            path.lineTo(current);
            break;
        }
        case 'C': {
            // Separate declarators run from left to right. Calling arg() inside the curveTo
            // argument list would leave the order of the reads unspecified.
            double x1 = arg(), y1 = arg(), x2 = arg(), y2 = arg(), x = arg(), y = arg();
            Point end{base.x + x, base.y + y};
            // In the relative form both control points and the end are offsets from the segment's
            // start, so current must not change before this call.
            path.curveTo({base.x + x1, base.y + y1}, {base.x + x2, base.y + y2}, end);
            current = end;
            break;
        }
        case 'A': {
            double rx = arg(), ry = arg(), rotation = arg();
            // Flags are read as ordinary numbers, so they need separators in the data. Only the
            // end point is offset by base; radii, rotation and flags are the same in both forms.
            bool large = arg() != 0, sweep = arg() != 0;
            double x = arg(), y = arg();
            Point end{base.x + x, base.y + y};
            path.addSvgArc(current, end, rx, ry, rotation, large, sweep);
            current = end;
            break;
        }
        case 'Z':
            path.close();
            // A relative command after the close measures from the start of the subpath, not from
            // the last point drawn.
            current = start;
            // Numbers straight after a close end the path data.
            if (pos < tokens.size() && !is_letter_token(tokens[pos])) return;
            break;
        default:
            return;
        }
    }
}

Path mw_svg_read_document(std::string_view s) {
    Path path;
    size_t i = 0;
    while (i < s.size()) {
        size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) break;
        i = lt + 1;
        std::string_view kind;
        for (std::string_view k : {"path", "rect", "circle"}) {
            if (s.substr(i, k.size()) == k) {
                kind = k;
                break;
            }
        }
        // The search resumes just after this "<", so the root element and closing tags are passed
        // over while the shapes nested inside the root are still found.
        if (kind.empty()) continue;
        size_t after = i + kind.size();
        if (after < s.size() && is_word(s[after])) continue; // the name ends at a word boundary
        size_t gt = s.find('>', after);
        if (gt == std::string_view::npos) break;
        std::string_view text = s.substr(after, gt - after);
        if (!text.empty() && text.back() == '/') text.remove_suffix(1);
        i = gt + 1;

        Attributes a = mw::ui::readSvgAttributes(text);
        const std::string *stroke = find(a, "stroke");
        // Only the element's own attribute is looked at; a stroke set on an enclosing element is
        // not inherited.
        if (stroke && *stroke == "none") continue;
        if (kind == "rect") {
            add_rect(a, path);
        } else if (kind == "circle") {
            add_circle(a, path);
        } else {
            const std::string *d = find(a, "d");
            mw_svg_read_path_data(d ? std::string_view(*d) : std::string_view(), path);
        }
    }
    return path;
}
