// The listener's limits: which connections may open, which make way for
// them, and how request bodies share the listener's room.
#include <algorithm>

#include "internal/httpx/server_state.h"

namespace veltrano::httpx {

// Applies the cap per address first, then the cap of the whole listener. Connections that must
// make way are handed back through cut and evict; nothing is closed here while mu is held.
bool Server::State::Admit(const std::string& ip, std::shared_ptr<ConnBase>& cut,
                          std::shared_ptr<ConnBase>& evict) {
  std::lock_guard lk(mu);
  // This creates an entry of 0 for a new address, so a refusal further down has to erase it again.
  std::size_t& n = peers[ip];
  if (limits.max_conns_per_peer != 0 && n >= limits.max_conns_per_peer) {
    if (!cap_strangers_only || !GiveWayLocked(ip, cut)) {
      if (n == 0) peers.erase(ip);
      return false;
    }
    // The place of the connection that gave way is released here and not at its close, since it no
    // longer counts. At a cap of 4, n goes to 3 and back to 4 below.
    --n;
  }
  // The connection that gave way frees its place in the listener's count
  // once it is closed, a moment from now.
  if (max_conns != 0 && admitted >= max_conns && !cut) {
    // Entries whose connection is already gone are dropped on the way to the longest idle one that
    // still exists.
    while (!idle.empty() && !evict) {
      ConnBase* oldest = idle.front();
      idle.pop_front();
      idle_at.erase(oldest);
      if (auto c = conns.find(oldest); c != conns.end()) evict = c->second.lock();
    }
    if (!evict) {
      if (n == 0) peers.erase(ip);
      return false;
    }
  }
  ++n;
  ++admitted;
  return true;
}

bool Server::State::SetIdle(ConnBase* c, bool now) {
  // Only going idle is skipped without a cap. Leaving always goes on, so an entry made earlier
  // cannot stay behind.
  if (now && !capped.load(std::memory_order_relaxed)) return false;
  std::lock_guard lk(mu);
  auto at = idle_at.find(c);
  if (now && at == idle_at.end()) {
    idle_at.emplace(c, idle.insert(idle.end(), c));
  } else if (!now && at != idle_at.end()) {
    idle.erase(at->second);
    idle_at.erase(at);
  }
  return now;
}

bool Server::State::GiveWayLocked(const std::string& ip, std::shared_ptr<ConnBase>& evict) {
  ConnBase* best = nullptr;
  std::weak_ptr<ConnBase>* bestRef = nullptr;
  bool bestBusy = true;
  std::int64_t bestSince = 0;
  for (auto& [c, w] : conns) {
    if (!c->counted || c->peer != ip) continue;
    const bool busy = c->busy.load(std::memory_order_relaxed);
    const std::int64_t since = c->since.load(std::memory_order_relaxed);
    // An idle connection beats a busy one whatever their ages; among equals the smallest since
    // wins.
    if (best == nullptr || (bestBusy && !busy) || (busy == bestBusy && since < bestSince)) {
      best = c;
      bestRef = &w;
      bestBusy = busy;
      bestSince = since;
    }
  }
  if (best == nullptr) return false;
  // Keeps it from being chosen twice and makes a later Trusted call a no-op, so its place is
  // released once.
  best->counted = false;
  evict = bestRef->lock();
  return true;
}

void Server::State::Trusted(ConnBase* c) {
  std::lock_guard lk(mu);
  if (!c->counted) return;
  c->counted = false;
  if (auto it = peers.find(c->peer); it != peers.end() && --it->second == 0) peers.erase(it);
}

// The owner's oldest body may exceed the limit, so that one can always proceed instead of all
// waiting on each other. With a limit of 100 and bodies A at 60 and B at 40, 10 more passes for A
// but not for B.
bool Server::State::OwnerFits(const std::string& owner, std::size_t bytes, const void* body) const {
  if (limits.body_bytes_per_owner == 0) return true;
  auto it = room_owned.find(owner);
  if (it == room_owned.end()) return true;
  const ownerRoom& o = it->second;
  return o.bytes + bytes <= limits.body_bytes_per_owner ||
         (!o.bodies.empty() && o.bodies.front() == body);
}

// An empty room takes any size, or a body above the limit would wait forever.
bool Server::State::RoomFits(std::size_t bytes) const {
  return room_used == 0 || room_used + bytes <= limits.body_bytes_in_flight;
}

void Server::State::HoldLocked(const std::string& owner, std::size_t bytes, const void* body) {
  room_used += bytes;
  ownerRoom& o = room_owned[owner];
  o.bytes += bytes;
  if (std::find(o.bodies.begin(), o.bodies.end(), body) == o.bodies.end())
    o.bodies.push_back(body);
}

bool Server::State::TakeRoom(const void* key, const std::string& owner, std::size_t bytes,
                             const void* body, bool small, std::function<void()> wake) {
  std::lock_guard lk(room_mu);
  // Waiters held back only by their owner's limit do not block others; any other waiter must not
  // be overtaken by a newcomer.
  const bool queued =
      std::any_of(room_waiters.begin(), room_waiters.end(),
                  [&](const roomWaiter& w) { return OwnerFits(w.owner, w.bytes, w.body); });
  if (small || room_used == 0 || (!queued && RoomFits(bytes) && OwnerFits(owner, bytes, body))) {
    HoldLocked(owner, bytes, body);
    return true;
  }
  room_waiters.push_back({key, owner, bytes, body, std::move(wake)});
  return false;
}

void Server::State::GiveRoom(const std::string& owner, std::size_t bytes, const void* body,
                             bool done) {
  std::vector<std::function<void()>> woken;
  {
    std::lock_guard lk(room_mu);
    room_used -= std::min(bytes, room_used);
    if (auto it = room_owned.find(owner); it != room_owned.end()) {
      ownerRoom& o = it->second;
      o.bytes -= std::min(bytes, o.bytes);
      if (done) std::erase(o.bodies, body);
      if (o.bodies.empty() && o.bytes == 0) room_owned.erase(it);
    }
    for (auto w = room_waiters.begin(); w != room_waiters.end();) {
      if (!OwnerFits(w->owner, w->bytes, w->body)) {
        ++w;
        continue;
      }
      // Stopping here, not skipping, keeps smaller requests from passing a large one until it
      // starves.
      if (!RoomFits(w->bytes)) break;
      HoldLocked(w->owner, w->bytes, w->body);
      woken.push_back(std::move(w->wake));
      w = room_waiters.erase(w);
    }
  }
  // The room is already charged to the waiter when wake runs. It runs outside room_mu because it
  // may call back into TakeRoom or GiveRoom.
  for (auto& wake : woken) wake();
}

// Reaches only requests still queued; one that GiveRoom has already taken off the list is woken
// all the same and holds its room.
void Server::State::CancelWait(const void* key) {
  std::lock_guard lk(room_mu);
  std::erase_if(room_waiters, [key](const roomWaiter& w) { return w.key == key; });
}

}  // namespace veltrano::httpx
