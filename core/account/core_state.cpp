/*
 * Builds the core's state from loaded settings and folders, with an API client aimed at the
 * configured backend address.
 */
#include "core/account/core_state.hpp"

namespace sk {

CoreState new_core_state(Config config, Path data_dir, Path config_path) {
    CoreState st;
    st.api = new_api_client(config.backend_url);
    st.config = std::move(config);
    st.data_dir = std::move(data_dir);
    st.config_path = std::move(config_path);
    return st;
}

}  // namespace sk
