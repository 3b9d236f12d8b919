/*
 * Reads resource texts from below a root directory and turns them into the tables the algorithms
 * work with. The loaders get their texts through read() alone and pass them on to a parser; each
 * call builds a new shared, constant object, since nothing is kept here between calls. A text that
 * cannot be read is reported as a null pointer. The larger loaders build on the smaller ones:
 * measured weights start from the computed weights, which in turn need the element database.
 */
#include "tyx/algorithm/resource_provider.h"

#include "tyx/algorithm/incomplete_charge.h"
#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/measured_shares.h"

#include "tyx/algorithm/quantification.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tyx::algorithm {

namespace {

// A resource file is at most a few hundred kilobytes; anything far larger is not one of ours
// and is refused rather than read into memory.
constexpr std::uintmax_t kMaxResourceBytes = 64u * 1024u * 1024u;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the argument's characters, which must outlive it. For text that is all
// blank, the first loop brings begin up to end, the second does not run, and the result is empty.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_blank(text[begin])) {
        ++begin;
    }
    while (end > begin && is_blank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

FilesystemAlgorithmResourceProvider::FilesystemAlgorithmResourceProvider(
    const std::filesystem::path& root)
    : root_(root) {}

// A directory also counts as existing although read() refuses it, so true does not promise a text.
// This overload takes no error code: a failing status query throws
// std::filesystem::filesystem_error.
bool FilesystemAlgorithmResourceProvider::exists(const std::string& relative_path) const {
    return std::filesystem::exists(root_ / std::filesystem::path(relative_path));
}

std::optional<std::string> FilesystemAlgorithmResourceProvider::read(
    const std::string& relative_path) const {
    const std::filesystem::path path = root_ / std::filesystem::path(relative_path);
    std::error_code ec;
    // A directory opens as a stream on POSIX but cannot be read; it is "cannot be opened" here.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // The size is checked before the file is opened, so an oversized file costs no memory; exactly
    // 64 MiB still passes.
    if (ec || size > kMaxResourceBytes) {
        return std::nullopt;
    }
    // Binary mode keeps the bytes as stored. Where the text is later cut by split_resource_lines,
    // trim() removes the carriage return of a CRLF ending.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

std::vector<std::string> split_resource_lines(std::string_view text) {
    std::vector<std::string> lines;
    // At most one line per "\n" and one after the last: the list is taken once.
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Trimming comes before the test for '#', so an indented comment is dropped too, while a
        // '#' further along stays in its line: "a\n\n  # x\n b \r\n" gives "a" and "b".
        const std::string_view line = trim(text.substr(start, end - start));
        if (!line.empty() && line.front() != '#') {
            lines.emplace_back(line);
        }
        // For a last line without a line feed, end is text.size(), so start passes the size and
        // the loop ends.
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> split_trimmed_fields(std::string_view line) {
    std::vector<std::string> fields;
    // A field per "," and at most one after the last: the list is taken once.
    fields.reserve(static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1);
    std::size_t start = 0;
    // Like repeated getline(',') on the line: a piece is produced for every "," and for the
    // text after the last one only when that text is not empty.
    while (start < line.size()) {
        std::size_t end = line.find(',', start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        // Blank pieces are kept as empty fields, so that a field's index remains its column: "a,
        // ,b," gives "a", "" and "b", and an empty line gives no field at all.
        fields.emplace_back(trim(line.substr(start, end - start)));
        start = end + 1;
    }
    return fields;
}

// Null means only that one of the two texts could not be read. Whether the contents made a usable
// catalogue is told by its valid flag, which measured_line_weights_at checks separately.
std::shared_ptr<const ElementCatalogue> AlgorithmResourceProvider::element_catalogue(
    const std::string& periodic_table_path, const std::string& element_lines_path) const {
    const auto table = read(periodic_table_path);
    const auto lines = read(element_lines_path);
    if (!table || !lines) {
        return nullptr;
    }
    return std::make_shared<const ElementCatalogue>(load_element_catalogue(*table, *lines));
}

std::shared_ptr<const ElementDatabase> AlgorithmResourceProvider::element_database(
    const std::string& atomic_data_path, const std::string& edge_energy_path) const {
    const auto elam = read(atomic_data_path);
    const auto edges = read(edge_energy_path);
    if (!elam || !edges) {
        return nullptr;
    }
    return std::make_shared<const ElementDatabase>(parse_element_database(*elam, *edges));
}

std::shared_ptr<const ElementLineWeights> AlgorithmResourceProvider::element_line_weights(
    const std::string& relative_path) const {
    const auto text = read(relative_path);
    if (!text) {
        return nullptr;
    }
    return std::make_shared<const ElementLineWeights>(read_element_line_weights(*text));
}

// Null when the line text or either of the database's texts cannot be read; otherwise the
// sensitivities are worked out for this beam energy and take-off angle.
std::shared_ptr<const ElementLineWeights> AlgorithmResourceProvider::element_line_weights_at(
    const std::string& element_lines_path, const std::string& atomic_data_path, const std::string& edge_energy_path,
    double e0_kev, double takeoff_deg) const {
    const auto lines = read(element_lines_path);
    const auto database = element_database(atomic_data_path, edge_energy_path);
    if (!lines || !database) {
        return nullptr;
    }
    return std::make_shared<const ElementLineWeights>(
        line_weights_at(read_line_sensitivities(*lines), *database, e0_kev, takeoff_deg));
}

// Measured shares refine the computed weights but are not required: when the shares or a valid
// catalogue are lacking, the computed weights are returned as they are. The result is null only
// when the computed weights themselves could not be formed.
std::shared_ptr<const ElementLineWeights> AlgorithmResourceProvider::measured_line_weights_at(
    const std::string& element_lines_path, const std::string& atomic_data_path, const std::string& edge_energy_path,
    const std::string& periodic_table_path, const std::string& shares_path, double e0_kev, double takeoff_deg) const {
    auto weights = element_line_weights_at(element_lines_path, atomic_data_path, edge_energy_path, e0_kev, takeoff_deg);
    // The shares are loaded only when there are weights, so past the next check a non-empty
    // measured also guarantees that weights can be dereferenced.
    const auto measured =
        weights ? load_measured_shares(*this, shares_path, {element_lines_path, atomic_data_path, edge_energy_path})
                : std::nullopt;
    if (!measured || measured->empty()) {
        return weights;
    }
    const auto catalogue = element_catalogue(periodic_table_path, element_lines_path);
    if (!catalogue || !catalogue->valid) {
        return weights;
    }
    return std::make_shared<const ElementLineWeights>(with_measured_weights(*weights, *catalogue, *measured, e0_kev));
}

// There is no fallback here, unlike in measured_line_weights_at: a missing text or rows the parser
// does not accept give null.
std::shared_ptr<const MeasuredShares> AlgorithmResourceProvider::measured_line_shares(
    const std::string& shares_path, const std::string& element_lines_path, const std::string& atomic_data_path,
    const std::string& edge_energy_path) const {
    const auto text = read(shares_path);
    const auto lines = read(element_lines_path);
    const auto database = element_database(atomic_data_path, edge_energy_path);
    if (!text || !lines || !database) {
        return nullptr;
    }
    auto rows = parse_measured_shares(*text, *lines, *database);
    return rows ? std::make_shared<const MeasuredShares>(std::move(*rows)) : nullptr;
}

std::shared_ptr<const AtomicWeightTable> AlgorithmResourceProvider::atomic_weights(
    const std::string& relative_path) const {
    const auto text = read(relative_path);
    if (!text) {
        return nullptr;
    }
    return std::make_shared<const AtomicWeightTable>(read_atomic_weights(*text));
}

// A text that cannot be read and one the parser turns down both become an empty optional and then
// null, so the caller cannot tell them apart.
std::shared_ptr<const IncompleteChargeRows> AlgorithmResourceProvider::incomplete_charge(
    const std::string& relative_path) const {
    const auto text = read(relative_path);
    std::optional<IncompleteChargeRows> rows = text ? read_incomplete_charge(*text) : std::nullopt;
    return rows ? std::make_shared<const IncompleteChargeRows>(std::move(*rows)) : nullptr;
}

}  // namespace tyx::algorithm
