#include "lcu/champ_select.hpp"

#include "lcu/client_api.hpp"
#include "lcu/json_read.hpp"

namespace tallyfox_lib::lcu {

Result<ChampFloorCapture> read_champ_floors(const boost::json::value& session) {
    const auto* my_team = array_member(session, "myTeam");
    if (my_team == nullptr) return fail(FailureKind::IncompleteGameData, "无法获取选英雄数据");
    ChampFloorCapture capture;
    capture.game_id = integer_member_or_zero(session, "gameId");
    capture.complete = !my_team->empty();
    for (const auto& cell_entry : *my_team) {
        const auto cell = integer_member_or_zero(cell_entry, "cellId");
        const auto champion = integer_member(cell_entry, "championId");
        // 0 is the client's "nothing chosen yet"; a negative id names no champion.
        if (!champion || *champion <= 0) {
            capture.complete = false;
            continue;
        }
        // Unsigned arithmetic: the floor is unsigned, and cellId 2^63-1 must not overflow.
        capture.floors[*champion] = static_cast<std::uint64_t>(cell) + 1;
    }
    return capture;
}

Result<void> capture_champ_select(AppState& state) {
    auto api = acquire_client(state);
    if (!api) return api.failure();
    auto session = api->get("/lol-champ-select/v1/session");
    if (!session) return session.failure();
    auto capture = read_champ_floors(*session);
    if (!capture) return capture.failure();
    // An empty capture (nobody has chosen yet) must not wipe the last game's floors.
    if (!capture->floors.empty()) state.replace_champ_floors(std::move(*capture));
    return {};
}

}  // namespace tallyfox_lib::lcu
