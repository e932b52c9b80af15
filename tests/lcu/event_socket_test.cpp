// The event socket against the simulator: the same trust as the requests (a
// server outside the pinned roots, or a wrong password, gets no socket), the
// subscriptions (per endpoint, so other endpoints' changes never arrive), and
// the end of the socket when the client drops it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lcu/event_socket.hpp"
#include "support/simulator.hpp"

namespace {

using namespace std::chrono_literals;
using tallyfox_lib::ClientCredentials;
using tallyfox_lib::lcu::ClientEvent;
using tallyfox_lib::lcu::EventSocket;

// Runs EventSocket against a local simulator started in the Lobby phase. The fixture exports the
// simulator's CA through TALLYFOX_CLIENT_CA so the socket accepts its certificate, and it removes
// the variable on teardown so no later test inherits it. credentials() gives the simulator's port
// as text and its password. await polls next in 500 ms slices for up to 10 s until an event for
// one uri arrives. The tests check subscription filtering, creation and deletion of the stats
// block, refusal without a trusted root or the right password, and the end of next after a drop.
class EventSocketTest : public ::testing::Test {
protected:
    EventSocketTest() : sim_(tallyfox_test::SimulatorOptions{.hold = "Lobby"}) { sim_.export_ca_env(); }
    ~EventSocketTest() override { ::unsetenv("TALLYFOX_CLIENT_CA"); }
    ClientCredentials credentials() const { return {std::to_string(sim_.port()), sim_.password()}; }

    // Events until one of `uri` arrives (others are counted in `others`).
    std::optional<ClientEvent> await(EventSocket& socket, const std::string& uri, int* others = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            // An empty outer result means the socket ended and stops the wait. An empty inner
            // result is skipped. Events for other uris are counted and the wait goes on.
            auto event = socket.next(500ms);
            if (!event) return std::nullopt;
            if (!*event) continue;
            if ((*event)->uri == uri) return **event;
            if (others) ++*others;
        }
        return std::nullopt;
    }

    tallyfox_test::Simulator sim_;
};

TEST_F(EventSocketTest, SubscribedEndpointsOnly) {
    auto socket = EventSocket::open(credentials(), {"/lol-gameflow/v1/gameflow-phase"}, 5s);
    ASSERT_TRUE(socket) << socket.error();
    sim_.set_phase("ChampSelect", true, 3);
    // Counts events for any other uri across both waits; it must stay 0.
    int others = 0;
    auto event = await(**socket, "/lol-gameflow/v1/gameflow-phase", &others);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->event_type, "Update");
    EXPECT_EQ(event->data, "ChampSelect");
    sim_.set_phase("Lobby");
    event = await(**socket, "/lol-gameflow/v1/gameflow-phase", &others);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->data, "Lobby");
    // The champion-select session changed twice meanwhile, unasked for.
    EXPECT_EQ(others, 0);
}

TEST_F(EventSocketTest, StatsBlockComesAndGoes) {
    auto socket = EventSocket::open(credentials(), {"/lol-end-of-game/v1/eog-stats-block"}, 5s);
    ASSERT_TRUE(socket) << socket.error();
    sim_.set_phase("EndOfGame");
    // Entering EndOfGame creates the block with its gameId. Leaving that phase deletes the block
    // and sends null data.
    auto created = await(**socket, "/lol-end-of-game/v1/eog-stats-block");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->event_type, "Create");
    ASSERT_TRUE(created->data.is_object());
    EXPECT_EQ(created->data.at("gameId"), 7402000000);
    sim_.set_phase("Lobby");
    auto deleted = await(**socket, "/lol-end-of-game/v1/eog-stats-block");
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->event_type, "Delete");
    EXPECT_TRUE(deleted->data.is_null());
}

TEST_F(EventSocketTest, RefusedWithoutTrustOrPassword) {
    struct Case {
        const char* label;
        bool trust_sim_root;
        bool right_password;
    };
    // Each case breaks one thing: the CA variable is unset, or the password gets an extra
    // character.
    for (const Case& c : {Case{"root not pinned", false, true}, Case{"wrong password", true, false}}) {
        SCOPED_TRACE(c.label);
        if (c.trust_sim_root) sim_.export_ca_env();
        else ::unsetenv("TALLYFOX_CLIENT_CA");
        auto creds = credentials();
        if (!c.right_password) creds.token += "x";
        auto socket = EventSocket::open(creds, {"/lol-gameflow/v1/gameflow-phase"}, 5s);
        ASSERT_FALSE(socket);
        // The error text must never contain the password.
        EXPECT_EQ(socket.error().find(sim_.password()), std::string::npos) << socket.error();
    }
}

TEST_F(EventSocketTest, DropEndsTheSocket) {
    auto socket = EventSocket::open(credentials(), {"/lol-gameflow/v1/gameflow-phase"}, 5s);
    ASSERT_TRUE(socket) << socket.error();
    sim_.drop_sockets();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) ended = !(*socket)->next(500ms);
    EXPECT_TRUE(ended);
}

}  // namespace
