/*
 * Keys form a tree of Node objects under two roots, one for LocalMachine and one for every other
 * root. Children and values are indexed by FoldRegistryName, so two names that fold alike reach
 * the same entry, while each node keeps the spelling it was created with. Key handles share their
 * node and a common State holding the mutex and the unavailable switch, and each handle call
 * rechecks that switch, the node's deleted mark and its access under the mutex. Deleting a key
 * detaches it from its parent and marks its whole subtree, so handles opened earlier stay usable
 * objects but report NotFound.
 */
#pragma once
// Test double: a registry held in memory, with the same name rules, value
// typing and deleted-key behaviour as the real store. SetUnavailable() makes
// every operation fail as a store that cannot be opened does.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace ovra {

class InMemoryRegistry final : public Registry {
public:
    // Index 0 is LocalMachine, index 1 serves any other root (see RootNode).
    InMemoryRegistry() {
        roots_[0] = std::make_shared<Node>();
        roots_[1] = std::make_shared<Node>();
    }

    void SetUnavailable(bool unavailable) {
        std::lock_guard lock(state_->mutex);
        state_->unavailable = unavailable;
    }

    RegistryStatus CreateKey(RegistryRoot root, std::string_view path,
                             std::unique_ptr<RegistryKey>* key) override {
        std::vector<std::string_view> names;
        // The path is validated before the lock and before the unavailable check, so a bad name
        // reports InvalidName even while the store is unavailable.
        if (!SplitRegistryPath(path, &names)) return RegistryStatus::InvalidName;
        std::lock_guard lock(state_->mutex);
        if (state_->unavailable) return RegistryStatus::Unavailable;
        *key = std::make_unique<Key>(state_, CreatePath(root, names), RegistryAccess::ReadWrite);
        return RegistryStatus::Ok;
    }

    RegistryStatus OpenKey(RegistryRoot root, std::string_view path, RegistryAccess access,
                           std::unique_ptr<RegistryKey>* key) override {
        std::vector<std::string_view> names;
        if (!SplitRegistryPath(path, &names)) return RegistryStatus::InvalidName;
        std::lock_guard lock(state_->mutex);
        if (state_->unavailable) return RegistryStatus::Unavailable;
        // Unlike CreateKey, nothing is created: the first missing name along the path gives
        // NotFound.
        std::shared_ptr<Node> node = Find(root, names);
        if (!node) return RegistryStatus::NotFound;
        *key = std::make_unique<Key>(state_, node, access);
        return RegistryStatus::Ok;
    }

    RegistryStatus DeleteKey(RegistryRoot root, std::string_view path) override {
        std::vector<std::string_view> names;
        if (!SplitRegistryPath(path, &names)) return RegistryStatus::InvalidName;
        // An empty path names the root itself, which cannot be deleted.
        if (names.empty()) return RegistryStatus::AccessDenied;
        std::lock_guard lock(state_->mutex);
        if (state_->unavailable) return RegistryStatus::Unavailable;
        const std::string_view last = names.back();
        names.pop_back();
        std::shared_ptr<Node> parent = Find(root, names);
        if (!parent) return RegistryStatus::NotFound;
        const auto it = parent->children.find(FoldRegistryName(last));
        if (it == parent->children.end()) return RegistryStatus::NotFound;
        // The subtree is marked before it is detached, because afterwards only open handles can
        // reach it, and they must see the mark.
        MarkDeleted(*it->second);
        parent->children.erase(it);
        return RegistryStatus::Ok;
    }

    RegistryStatus WriteKeys(std::span<const RegistryKeyWrite> writes, std::size_t* failed) override {
        // Everything that can be refused without the store is refused before it
        // is touched: all or nothing.
        std::vector<std::vector<std::string_view>> paths;
        if (const RegistryStatus status = SplitKeyWrites(writes, &paths, failed); status != RegistryStatus::Ok)
            return status;
        std::lock_guard lock(state_->mutex);
        if (state_->unavailable) return RegistryStatus::Unavailable;
        // Validated writes are applied in order under one lock, so no other caller sees half a
        // batch, and a later write of the same value name overwrites an earlier one.
        for (std::size_t i = 0; i < writes.size(); ++i)
            SetValuesIn(*CreatePath(writes[i].root, paths[i]), writes[i].values);
        return RegistryStatus::Ok;
    }

private:
    // One key; name keeps the spelling used when the key was first created, deleted is set by
    // MarkDeleted and never cleared.
    struct Node {
        std::string name;
        bool deleted = false;
        std::map<std::string, std::shared_ptr<Node>> children;  // by folded name
        std::map<std::string, NamedRegistryValue> values;       // by folded name
    };
    struct State {
        std::mutex mutex;
        bool unavailable = false;
    };

    static void SetValuesIn(Node& node, std::span<const NamedRegistryValue> values) {
        for (const auto& v : values) {
            // An existing value keeps the spelling of its name.
            auto [it, added] = node.values.try_emplace(FoldRegistryName(v.name), v);
            // If one call names the same folded value twice, the first spelling is kept and the
            // last value wins.
            if (!added) it->second.value = v.value;
        }
    }

    class Key final : public RegistryKey {
    public:
        Key(std::shared_ptr<State> state, std::shared_ptr<Node> node, RegistryAccess access)
            : state_(std::move(state)), node_(std::move(node)), access_(access) {}

        // Every value is checked before the lock, so one bad entry leaves the key untouched; a
        // value of exactly kMaxRegistryValueSize bytes is still accepted.
        RegistryStatus SetValues(std::span<const NamedRegistryValue> values) override {
            for (const auto& v : values) {
                if (!IsValidRegistryValueName(v.name)) return RegistryStatus::InvalidName;
                if (v.value.data.size() > kMaxRegistryValueSize) return RegistryStatus::TooLarge;
            }
            std::lock_guard lock(state_->mutex);
            if (const auto status = Usable(true); status != RegistryStatus::Ok) return status;
            SetValuesIn(*node_, values);
            return RegistryStatus::Ok;
        }

        RegistryStatus QueryValues(std::span<const std::string_view> names, std::size_t maxSize,
                                   std::vector<RegistryRead>* reads) override {
            // Each slot starts as a default RegistryRead; a missing name leaves its slot that way,
            // and if the key is unusable every slot stays default and only the returned status
            // tells.
            reads->assign(names.size(), RegistryRead{});
            std::lock_guard lock(state_->mutex);
            if (const auto status = Usable(false); status != RegistryStatus::Ok) return status;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const auto it = node_->values.find(FoldRegistryName(names[i]));
                if (it == node_->values.end()) continue;
                auto& read = (*reads)[i];
                read.size = it->second.value.data.size();
                read.value.type = it->second.value.type;
                // Too large: size and type are still reported but no data, so the caller can retry
                // with a bigger limit; a 10-byte value read with maxSize 8 gives size 10 and
                // MoreData.
                if (read.size > maxSize) {
                    read.status = RegistryStatus::MoreData;
                } else {
                    read.status = RegistryStatus::Ok;
                    read.value.data = it->second.value.data;
                }
            }
            return RegistryStatus::Ok;
        }

        RegistryStatus DeleteValue(std::string_view name) override {
            std::lock_guard lock(state_->mutex);
            if (const auto status = Usable(true); status != RegistryStatus::Ok) return status;
            return node_->values.erase(FoldRegistryName(name)) ? RegistryStatus::Ok
                                                                : RegistryStatus::NotFound;
        }

        RegistryStatus EnumSubKeys(std::vector<std::string>* names) override {
            names->clear();
            std::lock_guard lock(state_->mutex);
            if (const auto status = Usable(false); status != RegistryStatus::Ok) return status;
            // Names come out in the order of their folded forms, but in their original spelling.
            for (const auto& [folded, child] : node_->children) names->push_back(child->name);
            return RegistryStatus::Ok;
        }

        RegistryStatus EnumValues(std::vector<NamedRegistryValue>* values) override {
            values->clear();
            std::lock_guard lock(state_->mutex);
            if (const auto status = Usable(false); status != RegistryStatus::Ok) return status;
            for (const auto& [folded, value] : node_->values) values->push_back(value);
            return RegistryStatus::Ok;
        }

    private:
        // Checks run in this order: a read-only handle on a deleted key that tries to write gets
        // NotFound, not AccessDenied.
        RegistryStatus Usable(bool writing) const {
            if (state_->unavailable) return RegistryStatus::Unavailable;
            if (node_->deleted) return RegistryStatus::NotFound;
            if (writing && access_ != RegistryAccess::ReadWrite) return RegistryStatus::AccessDenied;
            return RegistryStatus::Ok;
        }

        std::shared_ptr<State> state_;
        std::shared_ptr<Node> node_;
        RegistryAccess access_;
    };

    std::shared_ptr<Node> RootNode(RegistryRoot root) const {
        return roots_[root == RegistryRoot::LocalMachine ? 0 : 1];
    }

    // operator[] inserts an empty pointer for a new name, which is filled at once; an existing
    // child keeps its spelling. A key recreated after DeleteKey is a new Node, so handles to the
    // deleted one keep reporting NotFound.
    std::shared_ptr<Node> CreatePath(RegistryRoot root, const std::vector<std::string_view>& names) {
        std::shared_ptr<Node> node = RootNode(root);
        for (const auto name : names) {
            auto& child = node->children[FoldRegistryName(name)];
            if (!child) {
                child = std::make_shared<Node>();
                child->name = std::string(name);
            }
            node = child;
        }
        return node;
    }

    // An empty name list yields the root itself; the first missing name yields nullptr.
    std::shared_ptr<Node> Find(RegistryRoot root, const std::vector<std::string_view>& names) const {
        std::shared_ptr<Node> node = RootNode(root);
        for (const auto name : names) {
            const auto it = node->children.find(FoldRegistryName(name));
            if (it == node->children.end()) return nullptr;
            node = it->second;
        }
        return node;
    }

    // Recursive, so every descendant of a deleted key is marked too.
    static void MarkDeleted(Node& node) {
        node.deleted = true;
        for (auto& [folded, child] : node.children) MarkDeleted(*child);
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::shared_ptr<Node> roots_[2];
};

}  // namespace ovra
