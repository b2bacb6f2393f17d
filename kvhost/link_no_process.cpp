// For builds that cannot start processes (the web build): the process link is left out.
#include "kvhost/link.h"

std::unique_ptr<Link> make_process_link(const LinkConfig &, std::string &message) {
    message = "no process link in this build (kv_live cannot be started here)";
    return nullptr;
}
