// When the viewer's tree is to be loaded again from the collector, and what
// the operator is shown of it. Each poll and keep-alive reply carries the
// collector's configuration counter; one other than the tree's asks for a
// reload. A reload can fail two ways:
// - cut off by the network (the connection dropped, no reply in time, the
//   send failed): the tree is owed, and asked again at the next good reply
//   (the client's own reconnect included) without another notice;
// - a tree that arrived but can't be read (damaged, or never ending): asked
//   again only when the counter moves on or after a new login (the client's
//   own reconnect included), so a collector that keeps sending it isn't
//   asked at every poll.
// An edit reply the viewer couldn't take leaves the tree owed as well.
// A failure is shown in a box once per counter; the message log has each.
#pragma once

#include <cstdint>
#include <optional>

class CTreeReload {
public:
    // A new login: nothing failed, nothing shown.
    void Reset();
    // The client logged on again by itself: a tree that couldn't be read is
    // asked again, quietly.
    void Reconnected();
    // A poll's configuration counter, against the counter of the tree held:
    // true when the tree is to be loaded again.
    bool Polled(uint32_t counter, uint32_t held);
    // The reload runs for the viewer's own sake (a retry, or after an edit
    // reply it couldn't take): no notice of a change is shown for it.
    bool IsOwed() const { return m_owed; }

    void Loaded();
    void Cut();
    void Unreadable();
    void EditRefused() { m_owed = true; }
    // Whether the failure just seen is shown in a box: the first at the
    // counter of the last poll.
    bool TakeFailureBox();

private:
    std::optional<uint32_t> m_polled;
    std::optional<uint32_t> m_unreadableAt;
    bool m_owed = false;
    bool m_boxShown = false;
    std::optional<uint32_t> m_boxedAt;
};
