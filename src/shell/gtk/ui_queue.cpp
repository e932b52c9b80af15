#include "shell/gtk/ui_queue.hpp"

#include <glib.h>

namespace tallyfox_lib::shell::gtk {

std::shared_ptr<UiQueue> UiQueue::create() { return std::shared_ptr<UiQueue>(new UiQueue()); }

bool UiQueue::wake() {
    // The idle source keeps the queue alive until it has run.
    auto* keep = new std::shared_ptr<UiQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, keep,
                    [](gpointer p) { delete static_cast<std::shared_ptr<UiQueue>*>(p); });
    return true;
}

int UiQueue::drain(void* self) {
    (*static_cast<std::shared_ptr<UiQueue>*>(self))->run_pending();
    return G_SOURCE_REMOVE;
}

}  // namespace tallyfox_lib::shell::gtk
