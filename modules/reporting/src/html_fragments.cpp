#include "tyx/reporting/html_fragments.h"

#include <cstdint>

#include "tyx/foundation/numbers.h"

namespace tyx::reporting {

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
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

std::string format_number(double value) { return foundation::format_general(value, 6); }

std::string format_fixed2(double value) { return foundation::format_fixed(value, 2); }

std::string format_quantity(const std::optional<double>& value, std::string_view unit) {
    if (!value) return {};
    std::string out = format_number(*value);
    if (!unit.empty()) {
        out += ' ';
        out += unit;
    }
    return out;
}

std::ostream& write_section_heading(std::ostream& out, int number, std::string_view title, std::string_view colour,
                                    std::string_view part) {
    out << "<h2 style=\"color:" << escape_html(colour)
        << ";border-bottom:1px solid #E2E8F0;padding-bottom:4px;margin-top:22px;font-size:15px;"
           "page-break-after:avoid;break-after:avoid;\">";
    if (!part.empty()) out << "<a name=\"" << escape_html(part) << "\">";
    out << foundation::format_integer(number) << ". " << escape_html(title);
    if (!part.empty()) out << "</a>";
    out << "</h2>\n";
    return out;
}

namespace {

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool digits_only(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::string format_line_label(std::string_view line) {
    const std::string_view text = trim_blanks(line);
    if (text.empty()) return std::string(line);
    char family = text.front();
    if (family >= 'a' && family <= 'z') family = static_cast<char>(family - 'a' + 'A');
    if (family != 'K' && family != 'L' && family != 'M') return std::string(line);
    const std::string_view rest = text.substr(1);
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"alpha", "α"}, {"beta", "β"}, {"gamma", "γ"}};
    for (const auto& [name, greek] : kNames) {
        for (const std::string_view prefix : {name, greek}) {
            if (rest.size() < prefix.size()) continue;
            const std::string_view head = rest.substr(0, prefix.size());
            const bool match = prefix == greek ? head == greek : equals_ignoring_case(head, name);
            if (match && digits_only(rest.substr(prefix.size()))) {
                return std::string(1, family) + "-" + std::string(greek) + std::string(rest.substr(prefix.size()));
            }
        }
    }
    return std::string(line);
}

std::ostream& write_empty_state(std::ostream& out, std::string_view text) {
    out << "<div style=\"padding:18px;text-align:center;color:#94A3B8;font-size:12px;border:1px dashed #CBD5E1;"
           "background:#F8FAFC;margin-top:6px;\">"
        << escape_html(text) << "</div>\n";
    return out;
}

void write_key_value_table(std::ostream& out, const KeyValuePairs& pairs, bool bordered) {
    if (pairs.empty()) return;
    const std::string_view cell_open =
        bordered ? "<td width=\"50%\" style=\"padding:5px 10px;border:1px solid #EDF2F7;font-size:11px;\">"
                 : "<td width=\"50%\" style=\"padding:3px 10px 3px 0;font-size:11px;\">";
    out << "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" "
           "style=\"width:100%;border-collapse:collapse;font-size:11px;margin-top:6px;\">\n";
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        out << "<tr>";
        for (std::size_t j = i; j < i + 2; ++j) {
            out << cell_open;
            if (j < pairs.size()) {
                out << "<span style=\"color:#0F172A;\">" << escape_html(pairs[j].first) << "：</span>"
                    << "<span style=\"color:#64748B;\">" << escape_html(pairs[j].second) << "</span>";
            } else {
                out << "&nbsp;";
            }
            out << "</td>";
        }
        out << "</tr>\n";
    }
    out << "</table>\n";
}

KeyValuePairs drop_empty_values(const KeyValuePairs& pairs) {
    KeyValuePairs kept;
    for (const auto& pair : pairs) {
        if (!pair.second.empty()) kept.push_back(pair);
    }
    return kept;
}

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 for a malformed one.
std::size_t utf8_code_point(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b >> 6) != 0x2) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    return len;
}

bool is_cjk(char32_t cp) {
    return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0x20000 && cp <= 0x2FA1F);
}

}  // namespace

std::string style_token_or_default(std::string_view text, std::string_view fallback) {
    std::string kept;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8_code_point(text, i, cp);
        if (len == 0) {
            ++i;
            continue;
        }
        const bool ascii_ok = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                              cp == ' ' || cp == '-' || cp == '_';
        if (ascii_ok || is_cjk(cp)) kept.append(text.substr(i, len));
        i += len;
    }
    return kept.empty() ? std::string(fallback) : kept;
}

std::string report_style_css(const ReportExportOptions& options) {
    return "body{font-family:'" + style_token_or_default(options.fontFamily, "Microsoft YaHei") +
           "',sans-serif;color:#0F172A;margin:24px;font-size:12px;}"
           "h1{font-size:22px;font-weight:600;}h2{font-weight:600;}"
           "table{border-collapse:collapse;}";
}

std::string heat_colour(double v) {
    if (!(v >= 0.0)) v = 0.0;  // also a NaN
    if (v > 1.0) v = 1.0;
    const int channels[3] = {static_cast<int>(37 + 218 * v), static_cast<int>(99 + 92 * v),
                             static_cast<int>(235 - 191 * v)};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "#";
    for (const int c : channels) {
        out += kHex[(c >> 4) & 0xF];
        out += kHex[c & 0xF];
    }
    return out;
}

}  // namespace tyx::reporting
