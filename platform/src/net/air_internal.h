// Inside the air: its record (air.json under the air's lock), shared by the address book (air.cpp)
// and the radio medium (radio.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/air.h"

namespace platform::air::detail {

// An exclusive lock on a file, shared with every process that locks the same file.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& path, bool shared = false);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_ = -1;
};

// The current machine's key in the air: its root, made canonical.
std::string MachineKey();

// The air's record, read and written under the air's lock. Opening it settles the radio first
// (networks and stations of ended processes go, due leases are granted), so every reader of the
// addresses sees the radio as it is now.
class Record {
  public:
    Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    void Save();
    // 127.X.Y of the air, claimed on first use.
    std::optional<Ipv4> Base(bool claim);
    // The loopback address of a key (a virtual address's text, or a machine's own loopback).
    std::optional<Ipv4> Loopback(const std::string& key);
    std::optional<std::string> Owner(Ipv4 address) const;
    std::vector<Ipv4> OwnedBy(const std::string& machine) const;
    // Gives an address to a machine (tagged with the adapter that carries it); false when another
    // machine owns it or no loopback is left.
    bool AddOwner(Ipv4 address, const std::string& machine, const std::string& adapter);
    // Removes the machine's ownership of the address.
    bool RemoveOwner(Ipv4 address, const std::string& machine);
    nlohmann::json& Data() { return j_; }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<FileLock> lock_;
    nlohmann::json j_;
};

// The current machine's addresses, oldest first, each with the adapter that carries it ("wifi",
// "wfd", or "" for an address given without one).
std::vector<std::pair<Ipv4, std::string>> AdapterAddresses();

// The radio's part of opening the record: true when it changed the record.
bool SettleRadio(Record& record);

} // namespace platform::air::detail
