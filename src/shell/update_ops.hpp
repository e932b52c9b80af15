#pragma once
#include "shell/program_services.hpp"
#include "update/update_config.hpp"

namespace tallyfox_lib::shell {

// The update facility with this build's configuration, as the page uses it.
UpdateOps make_update_ops(update::UpdateConfig config);

}  // namespace tallyfox_lib::shell
