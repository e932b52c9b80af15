#pragma once
// The group ledger's commands, the same for the page and tallyfox-bridge:
//   get_shared_folder {}                    -> {"path": "<folder>" | null, "deviceId"}
//   set_shared_folder {"path": "<folder>" | null}  -> the same
//   export_ledger_file {"path"}             -> {"path", "lines"}
//   import_ledger_file {"path"}             -> {"deviceId", "owner", "added"}
//   get_group_ledger {"from", "to", "unless"?}
// The shape of get_group_ledger's reply is described in README.md; its bytes
// depend only on the ledger files merged, never on which device asks.
#include "lib/commands.hpp"

namespace tallyfox_lib::ledger {

// The commands find the ledger installed in the state (install_group_ledger).
void register_ledger_commands(CommandTable& table);

}  // namespace tallyfox_lib::ledger
