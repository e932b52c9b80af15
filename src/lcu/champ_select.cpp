#include "champ_select.hpp"

#include "client_api.hpp"
#include "json_read.hpp"

namespace tallyfox_lib::lcu {

Result<ChampFloors> read_champ_floors(const boost::json::value& session) {
    const auto* my_team = array_member(session, "myTeam");
    if (my_team == nullptr) return fail("无法获取选英雄数据");
    ChampFloors floors;
    for (const auto& cell_entry : *my_team) {
        const auto cell = integer_member_or_zero(cell_entry, "cellId");
        const auto champion = integer_member(cell_entry, "championId");
        // 0 is the client's "nothing chosen yet"; a negative id names no champion.
        if (!champion || *champion <= 0) continue;
        // Unsigned arithmetic: the floor is unsigned, and cellId 2^63-1 must not overflow.
        floors[*champion] = static_cast<std::uint64_t>(cell) + 1;
    }
    return floors;
}

Result<void> capture_champ_select(AppState& state) {
    auto api = acquire_client(state);
    if (!api) return api.failure();
    auto session = api->get("/lol-champ-select/v1/session");
    if (!session) return session.failure();
    auto floors = read_champ_floors(*session);
    if (!floors) return floors.failure();
    // An empty capture (nobody has chosen yet) must not wipe the last game's floors.
    if (!floors->empty()) state.replace_champ_floors(std::move(*floors));
    return {};
}

}  // namespace tallyfox_lib::lcu
