/*
 * Implements SecretStore over a map, so tests can fill, inspect and cut off a keyring without a
 * daemon; each call is counted first, and then reachable decides whether the map is touched.
 */
#pragma once
// A keyring in memory: entries by key, a switch for "no keyring here", and a count of calls.
#include <map>
#include <string>

#include "core/secret_store.h"

namespace zuvo::test {

class FakeKeyring : public SecretStore {
public:
    std::map<std::string, std::string> entries;
    // While this is false the entries stay as they are and can be read again once it is true.
    bool reachable = true;
    int calls = 0;

    SecretResult read(const std::string& key) override {
        ++calls;
        if (!reachable) return gone();
        auto it = entries.find(key);
        if (it == entries.end()) return {SecretResult::Status::not_found, "", "Entry not found"};
        return {SecretResult::Status::ok, it->second, ""};
    }
    SecretResult write(const std::string& key, const std::string& value) override {
        ++calls;
        if (!reachable) return gone();
        entries[key] = value;
        return {SecretResult::Status::ok, "", ""};
    }
    SecretResult remove(const std::string& key) override {
        ++calls;
        if (!reachable) return gone();
        // Removing an absent key is ok too, whereas read() answers not_found for it.
        entries.erase(key);
        return {SecretResult::Status::ok, "", ""};
    }

private:
    static SecretResult gone() { return {SecretResult::Status::unavailable, "", "No keyring daemon"}; }
};

}  // namespace zuvo::test
