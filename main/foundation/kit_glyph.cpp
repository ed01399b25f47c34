/*
 * Finds a named SVG icon on disk, turns its supported elements into paths and replays them in
 * black as a template image. A request runs from image to parts, which tries the cache first and
 * otherwise locates, reads, checks and parses the file, then keeps the result by name. The cache
 * and the read counter share one mutex, which is not held during file work, so two threads may
 * parse the same glyph at once and the first stored result wins. Parsing is lenient: unsupported
 * elements are passed over and unreadable numbers count as zero or are dropped, without an error
 * being reported.
 */
#include "main/foundation/kit_glyph.h"

#include "platform/ui/canvas.h"
#include "platform/ui/resources.h"
#include "platform/ui/svg_attributes.h"
#include "platform/ui/utf16.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <numbers>
#include <unistd.h>

#include <sys/stat.h>

namespace corvex {

using mw::ui::Path;
using mw::ui::Point;

namespace {

// Guards both g_cache and g_reads; hold it for any access to either.
std::mutex g_lock;
// The transparent comparison lets find take a string_view without building a string. A readable
// file with no supported elements is stored too, as an empty list.
std::map<std::string, std::vector<KitGlyph::Part>, std::less<>> g_cache;
int g_reads = 0;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isWord(char c) {
    return isLetter(c) || isDigit(c) || c == '_';
}

// Length of the number `[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?` starting at i; 0 when none.
size_t numberLength(std::string_view s, size_t i) {
    size_t j = i;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t digits = j;
    while (j < s.size() && isDigit(s[j]))
        ++j;
    // A trailing point belongs to the number, so "5." has length 2. A second point starts a new
    // number: "1.5.5" splits into 1.5 and .5.
    if (j > digits) {
        if (j < s.size() && s[j] == '.') {
            ++j;
            while (j < s.size() && isDigit(s[j]))
                ++j;
        }
    } else {
        if (j + 1 < s.size() && s[j] == '.' && isDigit(s[j + 1])) {
            j += 2;
            while (j < s.size() && isDigit(s[j]))
                ++j;
        } else {
            return 0;
        }
    }
    // The exponent is taken only if digits follow. In "2em" the scan through k is dropped and the
    // length stays 1.
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        size_t expDigits = k;
        while (k < s.size() && isDigit(s[k]))
            ++k;
        if (k > expDigits) j = k;
    }
    return j - i;
}

// A letter outside this list is skipped as a separator by parsePath, so numbers after it go to the
// command before it.
bool isCommand(char c) {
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

using Attributes = mw::ui::SvgAttributes;

// The view points into the map's string and is valid only while that entry lives unchanged. None
// means absent, which differs from an empty value.
std::optional<std::string_view> attribute(const Attributes &a, std::string_view name) {
    auto it = a.find(name);
    if (it == a.end()) return std::nullopt;
    return std::string_view(it->second);
}

std::optional<std::string> readFile(const std::string &file) {
    struct stat st {};
    // Checked before opening, since opening something like a pipe could block.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<unsigned long long>(st.st_size) > KitGlyph::maxFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<size_t>(st.st_size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have shrunk since stat, so keep just the bytes that were read.
    text.resize(static_cast<size_t>(in.gcount()));
    // Bytes left over mean the file grew after its size was checked; it is refused rather than cut
    // short.
    if (in.bad() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return text;
}

bool fileExists(const std::string &p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

std::optional<double> KitGlyph::readNumber(std::string_view text) {
    // The grammar check comes first because from_chars would also accept words such as "inf" and
    // "nan".
    if (text.empty() || numberLength(text, 0) != text.size()) return std::nullopt;
    std::string_view body = text;
    if (body.front() == '+') body.remove_prefix(1); // from_chars takes no plus sign
    double v = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // An out-of-range value such as 1e999 gives none instead of infinity.
    if (ec != std::errc() || end != body.data() + body.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

double KitGlyph::number(const Attributes &attributes, std::string_view name) {
    auto v = attribute(attributes, name);
    if (!v) return 0;
    return readNumber(*v).value_or(0);
}

// Splits the data into tokens, then walks them with a current point and the start of the open
// subpath. "M2 3l4-1z" becomes M, 2, 3, l, 4, -1, z: it moves to (2, 3), draws to (6, 2) and
// closes, which puts the current point back at (2, 3).
void KitGlyph::parsePath(std::string_view s, Path &path) {
    // Tokens: a command letter, or a number; everything else only separates them.
    std::vector<std::string_view> tokens;
    size_t i = 0;
    // Reaching the token limit cuts the path off there; what was read before it is still drawn.
    while (i < s.size() && tokens.size() < maxPathTokens) {
        if (isCommand(s[i])) {
            tokens.push_back(s.substr(i, 1));
            ++i;
            continue;
        }
        size_t n = numberLength(s, i);
        if (n == 0) {
            ++i;
            continue;
        }
        tokens.push_back(s.substr(i, n));
        i += n;
    }

    auto isLetterToken = [](std::string_view t) { return t.size() == 1 && isLetter(t[0]); };
    // Data that begins with numbers is taken as an absolute move.
    char command = 'M';
    Point current{0, 0}, start{0, 0};
    size_t pos = 0;
    // Missing arguments read as 0, so "L5" ends at (5, 0). A command letter found where a number
    // is due is used up as 0 as well.
    auto arg = [&]() {
        if (pos >= tokens.size()) return 0.0;
        return readNumber(tokens[pos++]).value_or(0);
    };
    while (pos < tokens.size()) {
        // Without a new letter the last command repeats, so "L1 1 2 2" draws two lines.
        if (isLetterToken(tokens[pos])) command = tokens[pos++][0];
        bool relative = command >= 'a' && command <= 'z';
        Point base = relative ? current : Point{0, 0};
        char upper = relative ? static_cast<char>(command - 'a' + 'A') : command;
        switch (upper) {
        case 'M': {
            // Separate declarators are evaluated left to right. Passing several arg() calls as
            // arguments to one function would lose that order.
            double x = arg(), y = arg();
            current = {base.x + x, base.y + y};
            start = current;
            path.moveTo(current);
            // Further pairs after a move are lines: "m1 1 2 0" moves to (1, 1) and draws to (3,
            // 1).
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
            current = {relative ? current.x + x : x, current.y};
            path.lineTo(current);
            break;
        }
        case 'V': {
            double y = arg();
            current = {current.x, relative ? current.y + y : y};
            path.lineTo(current);
            break;
        }
        case 'C': {
            // With a relative curve, both control points and the end are measured from the point
            // before the curve, not from one another.
            double x1 = arg(), y1 = arg(), x2 = arg(), y2 = arg(), x = arg(), y = arg();
            Point end{base.x + x, base.y + y};
            path.curveTo({base.x + x1, base.y + y1}, {base.x + x2, base.y + y2}, end);
            current = end;
            break;
        }
        case 'A': {
            double rx = std::fabs(arg()), ry = std::fabs(arg()), rot = arg();
            bool large = arg() != 0, sw = arg() != 0;
            double x = arg(), y = arg();
            Point end{base.x + x, base.y + y};
            path.addSvgArc(current, end, rx, ry, rot, large, sw);
            current = end;
            break;
        }
        case 'Z':
            // A close takes no numbers, so without the return below a number after it would stay
            // unread and the loop would not end.
            path.close();
            current = start;
            // Numbers straight after a close end the path data.
            if (pos < tokens.size() && !isLetterToken(tokens[pos])) return;
            break;
        default:
            return;
        }
    }
}

std::vector<KitGlyph::Part> KitGlyph::parse(std::string_view s) {
    std::vector<Part> parts;
    size_t i = 0;
    while (i < s.size() && parts.size() < maxParts) {
        size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) break;
        // Stepping past the bracket first means the continues below still make progress.
        i = lt + 1;
        std::string_view kind;
        for (std::string_view k : {"path", "rect", "circle"}) {
            if (s.substr(i, k.size()) == k) {
                kind = k;
                break;
            }
        }
        // Container elements are passed over but their children are still found. A part reads just
        // its own attributes, so a fill set on a surrounding group has no effect.
        if (kind.empty()) continue;
        size_t after = i + kind.size();
        // The element name must end at a word boundary.
        if (after < s.size() && isWord(s[after])) continue;
        size_t gt = s.find('>', after);
        // An unfinished tag ends the parsing; the parts before it are kept.
        if (gt == std::string_view::npos) break;
        std::string_view attrText = s.substr(after, gt - after);
        if (!attrText.empty() && attrText.back() == '/') attrText.remove_suffix(1);
        i = gt + 1;

        Attributes a = mw::ui::readSvgAttributes(attrText);
        Part part;
        if (kind == "rect") {
            double x = number(a, "x"), y = number(a, "y");
            double w = number(a, "width"), h = number(a, "height");
            // Either radius stands in for a missing one, which is why presence is tested with
            // count: number gives 0 for an absent attribute too.
            double rx = a.count("rx") ? number(a, "rx") : a.count("ry") ? number(a, "ry") : 0;
            double ry = a.count("ry") ? number(a, "ry") : rx;
            // A negative size draws nothing; negative radii give square corners.
            if (w > 0 && h > 0) {
                // Radii are limited to half the side. A 4 × 10 rect with rx 3 gets rx 2 and ry 3,
                // as ry was copied before the limit.
                rx = std::min(w / 2, std::max(0.0, rx));
                ry = std::min(h / 2, std::max(0.0, ry));
                mw::ui::Rect r = mw::ui::Rect::make(x, y, w, h);
                if (rx > 0 && ry > 0)
                    part.path.addRoundedRect(r, rx, ry);
                else
                    part.path.addRect(r);
            }
        } else if (kind == "circle") {
            double r = number(a, "r"), cx = number(a, "cx"), cy = number(a, "cy");
            if (r > 0) part.path.addEllipse(mw::ui::Rect::make(cx - r, cy - r, 2 * r, 2 * r));
        } else {
            parsePath(attribute(a, "d").value_or(""), part.path);
        }
        auto fill = attribute(a, "fill");
        auto stroke = attribute(a, "stroke");
        // The defaults are opposite: fill needs a value other than "none", while stroke is on
        // unless it says "none". The colours named are not used.
        part.fill = fill && *fill != "none";
        part.stroke = !(stroke && *stroke == "none");
        std::string_view dashes = attribute(a, "stroke-dasharray").value_or("");
        size_t p = 0;
        // Spaces and commas both separate, and empty pieces are skipped, so "4, 2" gives 4 and 2.
        // A value of "none" does not read as a number and leaves the line solid.
        while (p < dashes.size()) {
            size_t q = dashes.find_first_of(" ,", p);
            if (q == std::string_view::npos) q = dashes.size();
            if (q > p) {
                if (auto v = readNumber(dashes.substr(p, q - p))) part.dash.push_back(*v);
            }
            p = q + 1;
        }
        // An element with nothing to draw is still added and counts towards maxParts.
        parts.push_back(std::move(part));
    }
    return parts;
}

bool KitGlyph::developmentLookup() {
#ifdef CORVEX_GLYPH_DEVELOPMENT_COPY
    return true;
#else
    return false;
#endif
}

std::optional<std::string> KitGlyph::locateIn(std::string_view name, const std::string &resources,
                                              const std::string &currentFolder,
                                              bool developmentCopy) {
    // Names come from the app's code; anything that could leave the folder is refused.
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name == "." || name == "..")
        return std::nullopt;
    std::string file = "glyph-" + std::string(name) + ".svg";
    // The app's resources come first; the development copy is tried only when the file is not
    // there.
    if (!resources.empty()) {
        std::string p = resources + "/Glyphs/" + file;
        if (fileExists(p)) return p;
    }
    if (developmentCopy && !currentFolder.empty()) {
        std::string p = currentFolder +
                        "/../Marlowave/MarlowaveSupport/Assets.xcassets/Glyphs/glyph-" +
                        std::string(name) + ".imageset/" + file;
        if (fileExists(p)) return p;
    }
    return std::nullopt;
}

std::optional<std::string> KitGlyph::locate(std::string_view name) {
    std::string cwd;
    if (developmentLookup()) {
        char buf[4096];
        // If this fails cwd stays empty, and locateIn then skips the development copy.
        if (::getcwd(buf, sizeof buf)) cwd = buf;
    }
    return locateIn(name, mw::ui::appResourcesFolder(), cwd, developmentLookup());
}

std::vector<KitGlyph::Part> KitGlyph::parts(std::string_view name) {
    {
        // The inner scope frees the lock before the disk is touched; a hit is copied out while it
        // is still held.
        std::lock_guard lock(g_lock);
        auto it = g_cache.find(name);
        if (it != g_cache.end()) return it->second;
    }
    auto file = locate(name);
    if (!file) return {};
    auto text = readFile(*file);
    {
        std::lock_guard lock(g_lock);
        // Counts attempts on a located file, including those readFile refuses. A name with no file
        // is not counted.
        ++g_reads;
    }
    // Text that validUtf8 would change is refused. Returning before the cache is filled lets a
    // later call try again.
    if (!text || mw::ui::validUtf8(*text) != *text) return {};
    std::vector<Part> parsed = parse(*text);
    std::lock_guard lock(g_lock);
    // If another thread stored this name meanwhile, emplace keeps that entry and it is the one
    // returned.
    auto [it, added] = g_cache.emplace(std::string(name), std::move(parsed));
    return it->second;
}

void KitGlyph::draw(mw::ui::Canvas &canvas, const std::vector<Part> &parts, double size,
                    double lineWidth) {
    canvas.save();
    // Maps the 24-unit grid to the wanted size, so 48 doubles it. Line width and dashes are given
    // in this scaled space, in grid units rather than points.
    canvas.concat(mw::ui::Affine::scale(size / 24, size / 24));
    mw::ui::Colour black{0, 0, 0, 1};
    for (const Part &p : parts) {
        // Fill goes first so that the stroke lies whole on top of it.
        if (p.fill) canvas.fill(p.path, black, mw::ui::FillRule::nonZero);
        if (p.stroke) {
            mw::ui::StrokeStyle style;
            style.width = lineWidth;
            style.cap = mw::ui::LineCap::round;
            style.join = mw::ui::LineJoin::round;
            style.dash = p.dash;
            canvas.stroke(p.path, style, black);
        }
    }
    canvas.restore();
}

mw::ui::Image KitGlyph::image(std::string_view name, double size, double lineWidth) {
    // The drawing closure shares ownership of this copy, so the image does not depend on the
    // cache. A glyph missing now stays blank in this image even if its file turns up later.
    auto kept = std::make_shared<const std::vector<Part>>(parts(name));
    mw::ui::Image img = mw::ui::Image::drawn(
        {size, size}, [kept, size, lineWidth](mw::ui::Canvas &canvas, const mw::ui::Rect &rect) {
            // The file's grid runs down from the top: draw in the image's flipped space.
            canvas.save();
            canvas.concat(mw::ui::flippedContent(rect));
            draw(canvas, *kept, size, lineWidth);
            canvas.restore();
        });
    return img.asTemplate();
}

int KitGlyph::fileReads() {
    std::lock_guard lock(g_lock);
    return g_reads;
}

// Clears both values under one lock, so the next request for a name reads its file again and
// counts from zero.
void KitGlyph::resetCacheForTests() {
    std::lock_guard lock(g_lock);
    g_cache.clear();
    g_reads = 0;
}

} // namespace corvex
