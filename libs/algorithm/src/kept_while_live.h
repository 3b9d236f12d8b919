#pragma once

// What an analysis works out from the provider's tables (and a few numbers) is the same for every
// spectrum that asks with the same tables: the beam's line weight tables, the candidates' lines.
// A keeper holds it while those tables live, known by their addresses and held weakly, so that a
// table read again (an edited file) never meets what its predecessor gave.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace tyx::algorithm {

template <typename Key, typename Value, typename... Tables>
class KeptWhileLive {
public:
    // The value kept for the key and tables (a table may be none), else form()'s, kept: the latest
    // few, newest last.
    template <typename Form>
    Value get(const Key& key, const std::shared_ptr<const Tables>&... tables, const Form& form) {
        const auto same = [&](const Kept& k) {
            return k.key == key && std::apply([&](const auto&... held) { return (held.is(tables) && ...); }, k.tables);
        };
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (const auto it = std::find_if(kept_.begin(), kept_.end(), same); it != kept_.end()) {
                return it->value;
            }
        }
        Value value = form();
        const std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(kept_, [](const Kept& k) {
            return std::apply([](const auto&... held) { return (held.gone() || ...); }, k.tables);
        });
        if (kept_.size() >= kKept) {
            kept_.erase(kept_.begin());
        }
        kept_.push_back({key, {Held<Tables>(tables)...}, value});
        return value;
    }

private:
    template <typename Table>
    struct Held {
        explicit Held(const std::shared_ptr<const Table>& table) : table(table), none(table == nullptr) {}
        // An expired table is not none: it matches no table, nor none.
        bool is(const std::shared_ptr<const Table>& other) const {
            return none ? other == nullptr : other != nullptr && table.lock() == other;
        }
        bool gone() const { return !none && table.expired(); }

        std::weak_ptr<const Table> table;
        bool none = true;
    };
    struct Kept {
        Key key;
        std::tuple<Held<Tables>...> tables;
        Value value;
    };
    static constexpr std::size_t kKept = 8;

    std::mutex mutex_;
    std::vector<Kept> kept_;
};

}  // namespace tyx::algorithm
