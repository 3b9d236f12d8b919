#pragma once

// Small writers and formatters every report section uses. The markup is written by hand so that
// a browser, a word processor and the rich-text engine behind the PDF all read it alike: lower-case
// names, double-quoted attributes, inline styles ending in ";", colours as #RRGGBB.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tyx/reporting/report_model.h"

namespace tyx::reporting {

using KeyValuePairs = std::vector<std::pair<std::string, std::string>>;

// Replaces & < > and " only; apostrophes, line breaks and non-ASCII text pass.
std::string escape_html(std::string_view text);

// %g with six significant digits, locale-independent: 1e7 -> "1e+07".
std::string format_number(double value);
// %.2f, locale-independent.
std::string format_fixed2(double value);
// "20 kV"; just the number with an empty unit; "" without a value.
std::string format_quantity(const std::optional<double>& value, std::string_view unit);

// An X-ray line as the user interface names it: "Kalpha1" and "Kα1" read "K-α1", "lbeta" reads
// "L-β"; anything else is returned unchanged.
std::string format_line_label(std::string_view line);

// The heading asks to stay with what follows it when the document is paged. A part name
// ("sample", "spectrum:roi-1", ...) becomes an anchor around the title, by which the desktop
// exporter finds the page each part starts on.
std::ostream& write_section_heading(std::ostream& out, int number, std::string_view title, std::string_view colour,
                                    std::string_view part = {});
std::ostream& write_empty_state(std::ostream& out, std::string_view text);
// Two pairs per row; nothing at all for an empty list.
void write_key_value_table(std::ostream& out, const KeyValuePairs& pairs, bool bordered);
KeyValuePairs drop_empty_values(const KeyValuePairs& pairs);

// Keeps ASCII letters and digits, blank, "-", "_" and CJK ideographs; the fallback when nothing
// is left. The font family and the page size come from settings and the user interface and are
// written into style rules, where anything else could end the rule or the element.
std::string style_token_or_default(std::string_view text, std::string_view fallback);

std::string report_style_css(const ReportExportOptions& options);

// Blue (#2563EB) at 0 to amber (#FFBF2C) at 1; v is clamped, a NaN reads as 0.
std::string heat_colour(double v);

}  // namespace tyx::reporting
