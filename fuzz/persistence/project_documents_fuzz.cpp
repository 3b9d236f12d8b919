// Arbitrary bytes as project.xml into the project reader and as project25.xml into the legacy
// import. Whatever either accepts must save and open again, and a document saved from what
// the reader returned must be stable: saved, opened and saved again, it keeps its bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "tyx/foundation/platform.h"
#include "tyx/persistence/project_document_store.h"

namespace {

namespace fs = std::filesystem;
using tyx::persistence::ProjectDocumentStore;

// One folder per process, on a memory file system when there is one (saving syncs to disk),
// removed when the process ends.
struct WorkFolder {
    fs::path path;
    WorkFolder() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("tyx-fuzz-persistence-" + std::to_string(::getpid()));
        fs::remove_all(path);
        for (const char* sub : {"doc", "legacy", "out"}) {
            fs::create_directories(path / sub);
        }
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& work_folder() {
    static const WorkFolder folder;
    return folder.path;
}

void write_bytes(const fs::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string read_bytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ProjectDocumentStore store;
    const fs::path& folder = work_folder();
    const fs::path out = folder / "out";

    write_bytes(folder / "doc" / "project.xml", data, size);
    if (auto read = store.open_project(folder / "doc"); read.ok()) {
        read.value.metadata.projectRoot = tyx::foundation::path_to_utf8(out);
        if (store.save_project(out, read.value)) std::abort();
        const std::string first = read_bytes(out / "project.xml");
        const auto again = store.open_project(out);
        if (!again.ok()) std::abort();
        if (store.save_project(out, again.value)) std::abort();
        if (read_bytes(out / "project.xml") != first) std::abort();
    }

    write_bytes(folder / "legacy" / "project25.xml", data, size);
    if (const auto imported = store.import_legacy_project(folder / "legacy"); imported.ok()) {
        if (imported.value.samples.size() != 1 || imported.value.areas.size() != 1) std::abort();
        if (store.save_project(out, imported.value)) std::abort();
        if (!store.open_project(out).ok()) std::abort();
    }
    return 0;
}
