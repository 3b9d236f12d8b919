/*
 * Serves resource files, and values parsed from them, out of one store shared by the whole
 * process, so separate provider objects with the same root reuse each other's work. A typed
 * request goes to cached_parse, which fetches each input through cached_text and reuses the stored
 * value while the stamps of all its inputs are unchanged. Freshness is checked on each such
 * request, so the file system is queried even on a hit. Reading and parsing run without the lock,
 * which lets a parse callback call back into the cache; two threads may then do the same work, and
 * the later insert replaces the earlier one.
 */
#include "tyx/algorithm/resource_cache.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "tyx/algorithm/incomplete_charge.h"
#include "tyx/algorithm/line_weights.h"
#include "tyx/algorithm/measured_shares.h"
#include "tyx/algorithm/quantification.h"
#include "tyx/foundation/numbers.h"

namespace tyx::algorithm {

namespace {

// What identifies one version of a file without reading it.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    // Compares both members, so a change in either size or modification time makes a new version.
    bool operator==(const FileStamp&) const = default;
};

// Gives no stamp for a missing path, a directory or a failed query. The error_code overloads turn
// these failures into an empty result instead of an exception.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    FileStamp stamp;
    stamp.size = std::filesystem::file_size(path, ec);
    // On failure file_size returns the largest uintmax_t value, so the error must be checked
    // before the stamp is used.
    if (ec) {
        return std::nullopt;
    }
    stamp.modified = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    return stamp;
}

// The text is held by shared pointer, so a caller's copy stays valid after its entry is replaced
// or the map is cleared.
struct TextEntry {
    FileStamp stamp;
    std::shared_ptr<const std::string> text;
};

// The stamps stand in the order of the requested paths. The value has lost its type; only the kind
// at the start of the key tells which type to cast it back to.
struct ParsedEntry {
    std::vector<FileStamp> stamps;
    std::shared_ptr<const void> value;
};

// A handful of resource directories is the norm; the bound only keeps a long-running process
// that is pointed at many directories (tests, say) from growing without limit.
constexpr std::size_t kMaxEntries = 256;

// One mutex guards both maps. It is not recursive, so no code may call cached_text or cached_parse
// while holding it.
struct Store {
    std::mutex mutex;
    std::map<std::string, TextEntry> texts;
    std::map<std::string, ParsedEntry> parsed;
};

// The function-local static is built on first use, and the language makes that initialisation
// thread-safe.
Store& store() {
    static Store instance;
    return instance;
}

// Counts attempts to read, failed ones included. It is atomic because it is incremented outside
// the store's lock.
std::atomic<std::uint64_t> g_disk_reads{0};

// The file's text for its current stamp, read from disk only when the stamp changed. The stamp
// is taken before reading, so a file edited during the read is read again next time.
std::shared_ptr<const std::string> cached_text(const std::filesystem::path& root, const std::string& relative_path,
                                               FileStamp* stamp_out) {
    const std::filesystem::path path = root / std::filesystem::path(relative_path);
    const std::optional<FileStamp> stamp = stamp_of(path);
    if (!stamp) {
        return nullptr;
    }
    // The key contains the root, so the same relative path under two roots gets two entries.
    const std::string key = path.generic_string();
    Store& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (const auto it = s.texts.find(key); it != s.texts.end() && it->second.stamp == *stamp) {
            if (stamp_out != nullptr) {
                *stamp_out = *stamp;
            }
            return it->second.text;
        }
    }
    // Read outside the lock: disk access must not hold up other callers.
    const FilesystemAlgorithmResourceProvider disk(root);
    std::optional<std::string> text = disk.read(relative_path);
    ++g_disk_reads;
    if (!text) {
        return nullptr;
    }
    auto shared = std::make_shared<const std::string>(std::move(*text));
    {
        std::lock_guard lock(s.mutex);
        // A full map is emptied whole rather than by age: with 256 entries present, the next
        // insert clears them and leaves one. Texts already handed out survive through their shared
        // pointers.
        if (s.texts.size() >= kMaxEntries) {
            s.texts.clear();
        }
        s.texts[key] = TextEntry{*stamp, shared};
    }
    if (stamp_out != nullptr) {
        *stamp_out = *stamp;
    }
    return shared;
}

// A value parsed from the given files, parsed again only when one of their stamps changed.
template <typename T, typename Parse>
std::shared_ptr<const T> cached_parse(const std::filesystem::path& root, const char* kind,
                                      const std::vector<std::string>& relative_paths, Parse parse) {
    std::vector<std::shared_ptr<const std::string>> texts;
    std::vector<FileStamp> stamps;
    // The key is the kind, the root and the paths in order, joined by newlines, such as
    // "element-catalogue\n/res\na\nb". A kind must stand for a single result type and a single way
    // of parsing, and any other parameter that affects the result must be part of it.
    std::string key = kind;
    key += '\n';
    key += root.generic_string();
    for (const std::string& relative : relative_paths) {
        FileStamp stamp;
        auto text = cached_text(root, relative, &stamp);
        // One unreadable input ends the request with null; nothing is parsed and an older parsed
        // entry is left in place.
        if (!text) {
            return nullptr;
        }
        texts.push_back(std::move(text));
        stamps.push_back(stamp);
        key += '\n';
        key += relative;
    }
    Store& s = store();
    {
        std::lock_guard lock(s.mutex);
        if (const auto it = s.parsed.find(key); it != s.parsed.end() && it->second.stamps == stamps) {
            // This cast is unchecked, so it is valid only because the key's kind fixes T.
            return std::static_pointer_cast<const T>(it->second.value);
        }
    }
    // Parsing must stay outside the lock, since some callbacks call cached_parse again and would
    // deadlock on the mutex. If the parse throws, nothing is stored.
    std::shared_ptr<const T> value = std::make_shared<const T>(parse(texts));
    {
        std::lock_guard lock(s.mutex);
        if (s.parsed.size() >= kMaxEntries) {
            s.parsed.clear();
        }
        s.parsed[key] = ParsedEntry{stamps, value};
    }
    return value;
}

}  // namespace

CachedResourceProvider::CachedResourceProvider(std::filesystem::path root) : root_(std::move(root)) {}

// Asks the disk directly, bypassing the store. It is also true for a directory, for which read
// returns nothing.
bool CachedResourceProvider::exists(const std::string& relative_path) const {
    return std::filesystem::exists(root_ / std::filesystem::path(relative_path));
}

std::optional<std::string> CachedResourceProvider::read(const std::string& relative_path) const {
    const auto text = cached_text(root_, relative_path, nullptr);
    if (!text) {
        return std::nullopt;
    }
    // Copies the shared text, so the caller owns its string.
    return *text;
}

std::shared_ptr<const CachedResourceProvider::AtomicWeights> CachedResourceProvider::atomic_weights(
    const std::string& relative_path) const {
    return cached_parse<AtomicWeights>(root_, "atomic-weights", {relative_path}, [](const auto& texts) {
        return read_atomic_weights(*texts[0]);
    });
}

std::shared_ptr<const ElementCatalogue> CachedResourceProvider::element_catalogue(
    const std::string& periodic_table_path, const std::string& element_lines_path) const {
    // The texts arrive in the order of the path list, so that list and the indexes in the callback
    // must change together.
    return cached_parse<ElementCatalogue>(
        root_, "element-catalogue", {periodic_table_path, element_lines_path},
        [](const auto& texts) { return load_element_catalogue(*texts[0], *texts[1]); });
}

std::shared_ptr<const ElementDatabase> CachedResourceProvider::element_database(
    const std::string& atomic_data_path, const std::string& edge_energy_path) const {
    return cached_parse<ElementDatabase>(root_, "element-database", {atomic_data_path, edge_energy_path},
                                         [](const auto& texts) { return parse_element_database(*texts[0], *texts[1]); });
}

std::shared_ptr<const CachedResourceProvider::LineWeights> CachedResourceProvider::element_line_weights(
    const std::string& relative_path) const {
    return cached_parse<LineWeights>(root_, "element-line-weights", {relative_path},
                                     [](const auto& texts) { return read_element_line_weights(*texts[0]); });
}

std::shared_ptr<const ElementLineWeights> CachedResourceProvider::element_line_weights_at(
    const std::string& element_lines_path, const std::string& atomic_data_path, const std::string& edge_energy_path,
    double e0_kev, double takeoff_deg) const {
    // The numbers go into the key exactly, so two requests share weights only at the same beam
    // energy and angle.
    const std::string kind = "element-line-weights-at\n" + foundation::format_shortest(e0_kev) + "\n" +
                             foundation::format_shortest(takeoff_deg);
    // The callback ignores the texts; the three files are listed so that a change in any of them
    // makes the weights be computed again. Capturing by reference is sound because the callback
    // runs before cached_parse returns.
    return cached_parse<ElementLineWeights>(
        root_, kind.c_str(), {element_lines_path, atomic_data_path, edge_energy_path}, [&](const auto&) {
            // The line table is parsed once for every database and beam that weigh it.
            const std::shared_ptr<const LineSensitivities> lines = cached_parse<LineSensitivities>(
                root_, "line-sensitivities", {element_lines_path},
                [](const auto& texts) { return read_line_sensitivities(*texts[0]); });
            const std::shared_ptr<const ElementDatabase> database = element_database(atomic_data_path, edge_energy_path);
            // Either nested request can return null if its file becomes unreadable after the outer
            // check; the result is then an empty set of weights.
            return lines && database ? line_weights_at(*lines, *database, e0_kev, takeoff_deg) : ElementLineWeights{};
        });
}

std::shared_ptr<const ElementLineWeights> CachedResourceProvider::measured_line_weights_at(
    const std::string& element_lines_path, const std::string& atomic_data_path, const std::string& edge_energy_path,
    const std::string& periodic_table_path, const std::string& shares_path, double e0_kev, double takeoff_deg) const {
    // Beam energy and angle are part of the key here too, as they change the result without
    // changing any file.
    const std::string kind = "measured-line-weights-at\n" + foundation::format_shortest(e0_kev) + "\n" +
                             foundation::format_shortest(takeoff_deg);
    // The combination is formed from the cached parts; without one of the five files the weights
    // at the beam stand as the plain provider gives them.
    using Formed = std::shared_ptr<const ElementLineWeights>;
    // The cached value is itself a shared pointer, so a null result from the base class is
    // remembered as well. The qualified call is needed: an unqualified one would re-enter this
    // method and recurse without end.
    const std::shared_ptr<const Formed> formed = cached_parse<Formed>(
        root_, kind.c_str(), {element_lines_path, atomic_data_path, edge_energy_path, periodic_table_path, shares_path},
        [&](const auto&) {
            return AlgorithmResourceProvider::measured_line_weights_at(element_lines_path, atomic_data_path,
                                                                       edge_energy_path, periodic_table_path,
                                                                       shares_path, e0_kev, takeoff_deg);
        });
    // A null outer pointer means that one of the five files could not be read. The base class is
    // then asked directly and its answer is not cached.
    return formed ? *formed
                  : AlgorithmResourceProvider::measured_line_weights_at(element_lines_path, atomic_data_path,
                                                                        edge_energy_path, periodic_table_path,
                                                                        shares_path, e0_kev, takeoff_deg);
}

std::shared_ptr<const MeasuredShares> CachedResourceProvider::measured_line_shares(
    const std::string& shares_path, const std::string& element_lines_path, const std::string& atomic_data_path,
    const std::string& edge_energy_path) const {
    using Parsed = std::optional<MeasuredShares>;
    // Caching the optional, not the bare value, lets an empty parse result be remembered, so the
    // same unusable files are not parsed again until a stamp changes.
    const std::shared_ptr<const Parsed> parsed = cached_parse<Parsed>(
        root_, "measured-line-shares", {shares_path, element_lines_path, atomic_data_path, edge_energy_path},
        [&](const auto& texts) {
            const std::shared_ptr<const ElementDatabase> database = element_database(atomic_data_path, edge_energy_path);
            return database ? parse_measured_shares(*texts[0], *texts[1], *database) : Parsed{};
        });
    // Tests first for an unreadable file, then for an empty parse result; both give null. The
    // aliasing constructor returns a pointer to the value inside the optional that shares
    // ownership of the whole optional, so nothing is copied.
    return parsed && *parsed ? std::shared_ptr<const MeasuredShares>(parsed, &**parsed) : nullptr;
}

std::shared_ptr<const IncompleteChargeRows> CachedResourceProvider::incomplete_charge(
    const std::string& relative_path) const {
    using Parsed = std::optional<IncompleteChargeRows>;
    const std::shared_ptr<const Parsed> parsed = cached_parse<Parsed>(
        root_, "incomplete-charge", {relative_path}, [](const auto& texts) { return read_incomplete_charge(*texts[0]); });
    // The returned pointer keeps the enclosing optional alive, even after the store has dropped
    // its entry.
    return parsed && *parsed ? std::shared_ptr<const IncompleteChargeRows>(parsed, &**parsed) : nullptr;
}

// The total covers all providers since the process started and is never reset here; comparing it
// before and after a request shows whether the store read from disk, provided no other thread is
// reading.
std::uint64_t cached_resource_disk_reads() { return g_disk_reads.load(); }

}  // namespace tyx::algorithm
