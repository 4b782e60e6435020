// When the viewer asks the collector again for a list it fetches because a
// counter of the collector's moved (the tree, the status list, the failure
// list), and what the operator is shown of a tree that failed. Each list has
// one of these. A fetch ends one of three ways:
// - taken: nothing is owed, and the count of cuts starts again;
// - cut: no reply came (the connection was gone or went before any byte of
//   the reply, the send failed, no byte within the reply wait). The list is
//   owed and asked again, quietly, at the next good poll; when that retry is
//   cut too, not before a pause after its end: 30 s, then twice as long
//   after each further cut (1 min, 2 min, ...), at most 10 min. So a
//   collector that doesn't answer holds the window only now and then, and
//   polls, values and blinking go on in between;
// - unreadable: a reply came but couldn't be taken (damaged, cut short,
//   stalled, never ending, refused by the collector). Asked again only when
//   the counter moves on, after a login by hand, or quietly after the
//   client's own reconnect, so a collector that keeps sending it isn't asked
//   at every poll.
// A counter the collector moved on to after a cut try is a change of its
// own, not the one the retry is for: the tree's notice of a change shows for
// it, and the operator's answer reloads at once, pause or not.
// A login by hand starts everything again. A failure of the tree is shown in
// a box once per counter; the message log has each.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

enum class FetchEnd { Taken, Cut, Unreadable };

class CFetchRetry {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The pause after the second cut in a row, and the longest.
    static constexpr std::chrono::milliseconds kFirstPause{30000};
    static constexpr std::chrono::milliseconds kLongestPause{600000};

    explicit CFetchRetry(Clock clock = std::chrono::steady_clock::now);
    // Other pauses than those (tests shorten them).
    void SetPauses(std::chrono::milliseconds first, std::chrono::milliseconds longest);

    // A login by hand: nothing owed, failed or shown, the count from the start.
    void Reset();
    // The client logged on again by itself: a list that couldn't be read is
    // owed again.
    void Reconnected();
    // A poll's counter against the counter of the list held: true when the
    // list is to be fetched now, because it is owed or the counter is another
    // one than that at which it couldn't be read; never during a pause.
    bool Polled(uint32_t counter, uint32_t held);
    // No pause after a cut runs.
    bool MayStart() const;
    // Owed since a cut (or since the viewer dropped a change of its own): the
    // fetch is a retry, shown no notice of a change.
    bool IsOwed() const { return m_state.owed; }
    // The last poll's counter is one the collector moved on to since the
    // last cut try (see above).
    bool MovedOnSinceCut() const { return m_state.movedOnSinceCut; }
    bool IsDue() const { return m_state.owed && MayStart(); }
    void Owe() { m_state.owed = true; }
    void Ended(FetchEnd end);
    // Whether the failure just seen is shown in a box: the first at the
    // counter of the last poll.
    bool TakeFailureBox();

private:
    std::chrono::milliseconds PauseAfter(int cuts) const;

    Clock m_clock;
    std::chrono::milliseconds m_firstPause = kFirstPause;
    std::chrono::milliseconds m_longestPause = kLongestPause;
    struct State {
        std::optional<uint32_t> polled;
        bool owed = false;
        bool unreadable = false;
        std::optional<uint32_t> unreadableAt;
        int cuts = 0;  // in a row
        std::optional<uint32_t> cutAt;  // the counter polled when the last cut try ended
        bool movedOnSinceCut = false;
        std::chrono::steady_clock::time_point notBefore{};
        bool boxShown = false;
        std::optional<uint32_t> boxedAt;
    } m_state;
};
