/*
 * Wraps an in-memory registry so that each successful write is also appended as one text line to
 * the public writes list. Single-key writes go through the Key wrapper that CreateKey and OpenKey
 * return; batched writes go through WriteKeys. Lines carry a "1:" or "2:" prefix for the headset
 * and microphone keys and render the known values in a short fixed form. Failed operations pass
 * their status through and leave the journal untouched. Reads, deletes and enumerations are
 * forwarded without a trace.
 */
#pragma once
// The settings as the UI model's tests see them: the real accessors over the
// in-memory registry. Every committed write is journaled in order, one line
// per transaction ("sync 1", "1:color 229,26,0 behavior 1 switch 1",
// "2:switch 0"), so a test sees what was stored and in how many commits.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/fake/InMemoryRegistry.h"
#include "settings/SettingsLayout.h"
#include "settings/SettingsStore.h"

namespace ovra::test {

class JournaledRegistry final : public Registry {
public:
    RegistryStatus CreateKey(RegistryRoot root, std::string_view path,
                             std::unique_ptr<RegistryKey>* key) override {
        // Journaled wraps the returned key only on success, so every key handed out by this
        // registry journals its writes.
        return Journaled(registry_.CreateKey(root, path, key), path, key);
    }
    RegistryStatus OpenKey(RegistryRoot root, std::string_view path, RegistryAccess access,
                           std::unique_ptr<RegistryKey>* key) override {
        return Journaled(registry_.OpenKey(root, path, access, key), path, key);
    }
    RegistryStatus DeleteKey(RegistryRoot root, std::string_view path) override {
        return registry_.DeleteKey(root, path);
    }
    // One atomic write of several keys: one journal line, its keys joined by " | ".
    RegistryStatus WriteKeys(std::span<const RegistryKeyWrite> keyWrites, std::size_t* failed) override {
        // The store is written first; a failing batch adds no line, so the journal lists only
        // committed transactions.
        const auto status = registry_.WriteKeys(keyWrites, failed);
        if (status != RegistryStatus::Ok) return status;
        std::string line;
        // Writes to the headset and microphone keys in one batch give a line such as "1:color
        // 229,26,0 | 2:switch 0".
        for (const auto& w : keyWrites) line += (line.empty() ? "" : " | ") + Prefix(w.path) + Text(w.values);
        writes.push_back(line);
        return status;
    }

    std::vector<std::string> writes;

private:
    class Key final : public RegistryKey {
    public:
        // writes points into the owning JournaledRegistry, so a key must not outlive the registry
        // that opened it.
        Key(std::unique_ptr<RegistryKey> key, std::string prefix, std::vector<std::string>* writes)
            : key_(std::move(key)), prefix_(std::move(prefix)), writes_(writes) {}
        RegistryStatus SetValues(std::span<const NamedRegistryValue> values) override {
            const auto status = key_->SetValues(values);
            if (status == RegistryStatus::Ok) writes_->push_back(prefix_ + Text(values));
            return status;
        }
        RegistryStatus QueryValues(std::span<const std::string_view> names, std::size_t maxSize,
                                   std::vector<RegistryRead>* reads) override {
            return key_->QueryValues(names, maxSize, reads);
        }
        RegistryStatus DeleteValue(std::string_view name) override { return key_->DeleteValue(name); }
        RegistryStatus EnumSubKeys(std::vector<std::string>* names) override {
            return key_->EnumSubKeys(names);
        }
        RegistryStatus EnumValues(std::vector<NamedRegistryValue>* values) override {
            return key_->EnumValues(values);
        }

    private:
        std::unique_ptr<RegistryKey> key_;
        std::string prefix_;
        std::vector<std::string>* writes_;
    };

    // "color R,G,B", "behavior N", "switch N", "sync N"; other values by name.
    static std::string Text(std::span<const NamedRegistryValue> values) {
        // Values are gathered by name first, so the colour can be printed whole when red is met,
        // in whatever order green and blue arrive. Green and blue alone print nothing. A red
        // without them prints empty components, as "color 229,,".
        std::map<std::string, std::string> byName;
        for (const auto& v : values) byName[v.name] = Number(v.value);
        std::string text;
        const auto add = [&](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
        // Parts follow the order of the values as written, not a fixed order.
        for (const auto& v : values) {
            if (v.name == kRedValue)
                add("color " + byName[v.name] + "," + byName[std::string(kGreenValue)] + "," +
                    byName[std::string(kBlueValue)]);
            else if (v.name == kBehaviorValue)
                add("behavior " + byName[v.name]);
            else if (v.name == kSwitchValue)
                add("switch " + byName[v.name]);
            else if (v.name == kSyncStatusValue)
                add("sync " + byName[v.name]);
            else if (v.name != kGreenValue && v.name != kBlueValue)
                add(v.name + "=" + byName[v.name]);
        }
        return text;
    }
    static std::string Number(const RegistryValue& value) {
        // A non-DWORD or wrongly sized value shows as "?". The four bytes are read little-endian,
        // so bytes E5 00 00 00 give "229".
        if (value.type != RegistryType::Dword || value.data.size() != 4) return "?";
        const auto& d = value.data;
        // The top byte is widened to 32-bit unsigned before the 24-bit shift, so a top byte of
        // 0x80 or more does not overflow a signed int.
        return std::to_string(d[0] | d[1] << 8 | d[2] << 16 | static_cast<std::uint32_t>(d[3]) << 24);
    }
    static std::string Prefix(std::string_view path) {
        // Both sides pass through FoldRegistryName, so any path that folds to the headset or
        // microphone key's name gets its prefix; every other path gets none.
        if (FoldRegistryName(path) == FoldRegistryName(kHeadsetKey)) return "1:";
        if (FoldRegistryName(path) == FoldRegistryName(kMicKey)) return "2:";
        return "";
    }

    RegistryStatus Journaled(RegistryStatus status, std::string_view path,
                             std::unique_ptr<RegistryKey>* key) {
        if (status != RegistryStatus::Ok) return status;
        *key = std::make_unique<Key>(std::move(*key), Prefix(path), &writes);
        return status;
    }

    InMemoryRegistry registry_;
};

}  // namespace ovra::test
