/*
 * ExportTree writes a key's section and then recurses depth-first into each sub-key, closing the
 * key before it descends. ImportKeys turns the parsed keys into one WriteKeys batch and, on
 * failure, maps the reported index back to a key name.
 */
#include "tools/ovra-reg/RegTree.h"

#include <memory>

namespace ovra {

RegistryStatus ExportTree(Registry& registry, const KeyName& key, std::string* text) {
    std::unique_ptr<RegistryKey> open;
    RegistryStatus status = registry.OpenKey(key.root, key.path, RegistryAccess::Read, &open);
    if (status != RegistryStatus::Ok) return status;
    std::vector<NamedRegistryValue> values;
    std::vector<std::string> subKeys;
    if ((status = open->EnumValues(&values)) != RegistryStatus::Ok) return status;
    if ((status = open->EnumSubKeys(&subKeys)) != RegistryStatus::Ok) return status;
    // Closed before recursing, so only one key is open at a time however deep the tree goes.
    open.reset();
    // The roots themselves are listed only when they hold values.
    if (!key.path.empty() || !values.empty()) {
        *text += "[" + FormatKeyName(key) + "]\n";
        for (const auto& value : values) *text += FormatValueForExport(value) + "\n";
        *text += "\n";
    }
    for (const auto& name : subKeys) {
        // A root's children get no leading separator: "" plus "A" gives "A", while "A" plus "B"
        // gives "A\B".
        KeyName child{key.root, key.path.empty() ? name : key.path + "\\" + name};
        status = ExportTree(registry, child, text);
        // A key deleted by the other program meanwhile is simply not exported.
        if (status != RegistryStatus::Ok && status != RegistryStatus::NotFound) return status;
    }
    return RegistryStatus::Ok;
}

RegistryStatus ImportKeys(Registry& registry, const std::vector<ImportedKey>& keys,
                          std::string* failedKey) {
    std::vector<RegistryKeyWrite> writes;
    writes.reserve(keys.size());
    for (const auto& key : keys) writes.push_back({key.name.root, key.name.path, key.values});
    std::size_t failed = 0;
    const RegistryStatus status = registry.WriteKeys(writes, &failed);
    // The index is used only when it is in range; otherwise failedKey is left as the caller passed
    // it.
    if (status != RegistryStatus::Ok && failed < keys.size()) *failedKey = FormatKeyName(keys[failed].name);
    return status;
}

}  // namespace ovra
