// The configuration store: owner of the one Config of a running program and
// of its file config.json.
//
// Open reads the file once, upgrades older formats, fills in missing values and
// sets aside files it cannot read; from then on readers get copies (Get) and
// every change goes through Update, which rewrites the whole file.
//
// Files next to config.json:
//   config.json.tmp             every write goes here first, is flushed to the
//                               disk and then renamed over config.json
//   config.json.bak             the bytes of a file that had to be migrated or
//                               repaired, as they were before
//   config.json.broken-YYYYMMDD-HHMMSS
//                               a file that could not be read as a
//                               configuration, moved aside (local time)
//
// Thread safety: Get and Update may be called from any number of threads. Get
// holds the shared lock only while copying; Update holds the exclusive lock
// across the change function and the file write, so updates never interleave
// and readers never see half a change. A change function must not call Get or
// Update on the same store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/base/shared_mutex.h"
#include "internal/config/config.h"

namespace veltrano::config {

// The result of reading the bytes of a configuration file.
struct Loaded {
  Config config;
  bool changed = false;  // migrated or repaired: differs from the bytes
  // The format version of a file written by a newer Veltrano, or 0. Such a
  // file is read with the members this build knows and must not be
  // rewritten: that would drop what the newer version keeps there.
  std::int64_t newer = 0;
};

// Reads, upgrades and repairs the bytes of a configuration file. Never
// changes anything on disk. Fails with a message for people when the bytes are
// not a configuration this build can read. A file of a newer format is read
// as far as this build knows it (Loaded::newer).
Result<Loaded> Load(std::string_view bytes);

// The error of every change to a store that runs read-only (Store::ReadOnly);
// its message says why and what to do.
const Error& ErrReadOnly();

class Store;

// A file that Open could not read and moved aside.
struct SetAside {
  std::filesystem::path path;  // where it went: config.json.broken-YYYYMMDD-HHMMSS
  Error reason;                // why it could not be read, as Load said
};

struct Opened {
  // Missing only when an existing file could be neither read nor set aside.
  std::unique_ptr<Store> store;
  // Any error here means the program should not start.
  Status status;
  // Set when an unreadable file was moved aside and the default deck took
  // its place: the user has lost the deck, the devices and the ports of that
  // file and should be told.
  std::optional<SetAside> setAside;
};

class Store {
 public:
  // A store holding `current`. An empty path makes a store that lives only in
  // memory and never writes.
  Store(std::filesystem::path path, Config current);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Opens the configuration at path (see the file list above). A missing file
  // starts the default deck; an unreadable one is moved aside and replaced by
  // the default deck (Opened::setAside says where and why); a migrated or
  // repaired one is backed up first; a file read unchanged is not rewritten.
  // A failed first write returns the store together with the error.
  //
  // A file that cannot be read as a configuration is never overwritten: when
  // it cannot be moved aside either, Open returns no store and the error.
  //
  // A file that a newer Veltrano wrote opens read-only: its known members
  // are used (the default deck when this build cannot read them), nothing is
  // written or set aside (no backup either), and every Update fails with
  // ErrReadOnly.
  static Opened Open(const std::filesystem::path& path);

  // Why this store refuses changes, for people ("this configuration belongs
  // to a newer Veltrano ..."), or empty when it takes them.
  const std::string& ReadOnly() const { return readOnly_; }

  // A copy of the current record; the caller owns it.
  Config Get() const;

  // The current record itself, shared and never changed: for readers that
  // only look (a request's check of its token), without copying the deck.
  // A later Update makes a new record; this one stays as it was.
  std::shared_ptr<const Config> Snapshot() const;

  // Runs change on a copy of the current record. When change fails, its error
  // is returned and nothing changes. Otherwise the copy is written to the file
  // and, once that succeeded, becomes the current record. A failed write is
  // returned and changes nothing either: the store keeps the old record and
  // the file its previous content. The store never touches Rev: callers that
  // change what phones display raise it inside change. A read-only store runs
  // no change and fails with ErrReadOnly.
  Status Update(const std::function<Status(Config&)>& change);

  // For a read-only store only: runs change on the record in memory, without
  // writing anything, so that what cannot wait for the newer Veltrano (a lost
  // phone's removal) takes effect until this program stops. A store that
  // takes changes answers an error: its changes go through Update.
  Status UpdateUnsaved(const std::function<Status(Config&)>& change);

  const std::filesystem::path& Path() const { return path_; }

  // Replaces the one listener told after every change that took effect
  // (empty: none). It runs on the changing thread after the store's locks
  // are released, so it may read the store; it should only take note and
  // return. Changes that race may be told in any order, or as one: a
  // listener reads Snapshot() for what is current.
  void OnChange(std::function<void()> listener);

 private:
  void changed() const;

  Status saveLocked() const;
  Status write(const Config& c) const;

  const std::filesystem::path path_;
  std::string readOnly_;
  // Changes go one at a time, each through its write to the disk; readers
  // never wait for that write: they take the record that was current.
  std::mutex write_mu_;
  // Guards only the pointer to the current record.
  mutable std::mutex mu_;
  std::shared_ptr<const Config> current_;
  mutable std::mutex listenMu_;
  std::function<void()> listener_;
};

}  // namespace veltrano::config
