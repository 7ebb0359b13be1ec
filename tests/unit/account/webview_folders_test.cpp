// Where the web view's storage and cache live: the one answer both the window and the uninstaller
// go by.
#include "core/account/webview_folders.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_env.hpp"

namespace sk {
namespace {

// HOME is fixed for every case. Only an absolute XDG value replaces its home-based default: unset,
// empty and relative values all fall back to .local/share and .cache under HOME. The application
// id and "webview" are appended in both trees.
TEST(WebViewFolders, FollowTheXdgRulesUnderTheApplicationsId) {
    struct Case {
        std::string label;
        std::optional<std::string> data_home, cache_home;  // none: unset
        std::string storage, cache;
    } cases[] = {
        {"unset: the home's folders", std::nullopt, std::nullopt,
         "/home/ana/.local/share/local.skelmont.launcher/webview",
         "/home/ana/.cache/local.skelmont.launcher/webview"},
        {"set", "/srv/d", "/srv/c", "/srv/d/local.skelmont.launcher/webview",
         "/srv/c/local.skelmont.launcher/webview"},
        {"empty counts as unset", "", "", "/home/ana/.local/share/local.skelmont.launcher/webview",
         "/home/ana/.cache/local.skelmont.launcher/webview"},
        {"a relative path is ignored", "d", "c", "/home/ana/.local/share/local.skelmont.launcher/webview",
         "/home/ana/.cache/local.skelmont.launcher/webview"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new ScopedEnv is made in each loop pass, so every case sets its own variables.
        test::ScopedEnv env;
        env.set("HOME", "/home/ana");
        // The none case unsets the variable explicitly, so an XDG value from the surrounding
        // environment cannot leak into the unset rows.
        for (auto [name, value] :
             {std::pair{"XDG_DATA_HOME", c.data_home}, {"XDG_CACHE_HOME", c.cache_home}}) {
            if (value)
                env.set(name, *value);
            else
                env.unset(name);
        }
        auto folders = webview_folders();
        // ASSERT returns from the whole test body, so a failure to resolve stops all the remaining
        // cases too.
        ASSERT_TRUE(folders);
        EXPECT_EQ(folders->storage, c.storage);
        EXPECT_EQ(folders->cache, c.cache);
    }
}

}  // namespace
}  // namespace sk
