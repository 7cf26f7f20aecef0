// Turns a setting name into a new setting model. Keys are compared code unit by code unit; the
// caller owns what CreateInstance returns.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "PrefsyncLog.h"

template <class Base> class SettingFactory {
  public:
    using Creator = std::function<Base*()>;

    // The first creator registered under a key stays.
    void RegisterKey(const std::wstring& key, Creator creator) {
        if (creators.count(key) != 0) {
            prefsync_log::Failure(L"Already exist this key: " + key, L"SettingFactory::RegisterKey");
            return;
        }
        creators.emplace(key, std::move(creator));
    }

    template <class Model> void RegisterCreator(const std::wstring& key) {
        RegisterKey(key, [] { return static_cast<Base*>(new Model()); });
    }

    // Null, without a log line, for a key without a creator.
    Base* CreateInstance(const std::wstring& key) const {
        auto it = creators.find(key);
        return it == creators.end() ? nullptr : it->second();
    }

    std::map<std::wstring, Creator> creators;
};
