/*
 * Guesses a file's MIME type, lists the desktop applications for it and starts one on the file,
 * all through GIO. In test mode the listing and the launch are served from members instead, while
 * the type guess still asks GIO. One mutex guards that test state; it is released before GIO is
 * called, so a slow lookup or launch doesn't block other callers.
 */
#include "System/ApplicationRegistry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fstream>
#include <memory>

namespace sys {

namespace {

// For strings GLib hands over to the caller. The alias below hides GLib's own GString type inside
// this namespace.
template <typename T> struct GFree {
    void operator()(T* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree<char>>;

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

fnd::Error registryError(std::int64_t code, const std::string& description) {
    return fnd::Error::withDescription(kApplicationRegistryErrorDomain, code, description);
}

} // namespace

ApplicationRegistry& ApplicationRegistry::shared() {
    static ApplicationRegistry registry;
    return registry;
}

std::string ApplicationRegistry::mimeTypeForFile(const std::filesystem::path& file) {
    // The first bytes settle what the name leaves open (a file without extension, or a wrong one).
    char head[4096];
    std::size_t size = 0;
    if (std::ifstream in(file, std::ios::binary); in) {
        in.read(head, sizeof head);
        // A file shorter than the buffer sets the stream's fail state, yet gcount() still gives
        // the bytes read: 10 for a 10-byte file. An unreadable file leaves size at 0, and the
        // guess then rests on the name alone.
        size = static_cast<std::size_t>(in.gcount());
    }
    gboolean uncertain = FALSE;
    GString type(g_content_type_guess(file.filename().c_str(), size ? reinterpret_cast<const guchar*>(head) : nullptr,
                                      size, &uncertain));
    GString mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

std::vector<DesktopApplication> ApplicationRegistry::applicationsForMimeType(const std::string& mimeType) {
    {
        std::lock_guard lock(mutex_);
        // A type the test did not set gives an empty list; it does not fall through to GIO.
        if (testMode_) {
            auto it = testApplications_.find(mimeType);
            return it == testApplications_.end() ? std::vector<DesktopApplication>{} : it->second;
        }
    }
    std::vector<DesktopApplication> applications;
    // Skips applications without an id, those that ask not to be shown, and repeats. The default
    // is added first and usually turns up again in the full list: default B with A, B, C gives B,
    // A, C.
    auto add = [&](GAppInfo* info) {
        const char* id = info ? g_app_info_get_id(info) : nullptr;
        if (!id || !g_app_info_should_show(info)) {
            return;
        }
        for (const auto& known : applications) {
            if (known.identifier == id) {
                return;
            }
        }
        const char* name = g_app_info_get_display_name(info);
        applications.push_back({id, name ? name : id});
    };
    GString type(g_content_type_from_mime_type(mimeType.c_str()));
    const char* contentType = type ? type.get() : mimeType.c_str();
    if (std::unique_ptr<GAppInfo, GObjectUnref> fallback{g_app_info_get_default_for_type(contentType, FALSE)}) {
        add(fallback.get());
    }
    GList* all = g_app_info_get_all_for_type(contentType);
    for (GList* item = all; item; item = item->next) {
        add(G_APP_INFO(item->data));
    }
    // The caller owns both the list and a reference to each element. Freeing them here is fine
    // because add() copied the strings; a null list is a no-op.
    g_list_free_full(all, g_object_unref);
    return applications;
}

bool ApplicationRegistry::launch(const std::string& identifier, const std::filesystem::path& file, fnd::Error* error) {
    {
        std::lock_guard lock(mutex_);
        if (testMode_) {
            // Recorded before the outcome is decided, so launches set to fail appear in launches()
            // too.
            launches_.push_back({identifier, file});
            if (!testLaunchSucceeds_) {
                fnd::setError(error, registryError(2, identifier + " could not be started."));
            }
            return testLaunchSucceeds_;
        }
    }
    std::unique_ptr<GDesktopAppInfo, GObjectUnref> info{g_desktop_app_info_new(identifier.c_str())};
    if (!info) {
        fnd::setError(error, registryError(1, "No application \"" + identifier + "\" is installed."));
        return false;
    }
    std::unique_ptr<GFile, GObjectUnref> gfile{g_file_new_for_path(file.c_str())};
    // A one-element list on the stack, borrowing the pointer gfile owns; it must not go to
    // g_list_free.
    GList files{gfile.get(), nullptr, nullptr};
    GError* failure = nullptr;
    // GIO expands the Exec line itself and spawns the program directly, never through a shell.
    if (!g_app_info_launch(G_APP_INFO(info.get()), &files, nullptr, &failure)) {
        // Copied first, since g_clear_error frees the message.
        const std::string message = failure && failure->message ? failure->message : "unknown error";
        g_clear_error(&failure);
        fnd::setError(error, registryError(2, identifier + " could not be started: " + message));
        return false;
    }
    return true;
}

// Switching either way resets all test state, so call this before setTestApplications() and
// setTestLaunchSucceeds(), or their settings are lost.
void ApplicationRegistry::setTestMode(bool on) {
    std::lock_guard lock(mutex_);
    testMode_ = on;
    testLaunchSucceeds_ = true;
    testApplications_.clear();
    launches_.clear();
}

bool ApplicationRegistry::testMode() const {
    std::lock_guard lock(mutex_);
    return testMode_;
}

void ApplicationRegistry::setTestApplications(std::map<std::string, std::vector<DesktopApplication>> applications) {
    std::lock_guard lock(mutex_);
    testApplications_ = std::move(applications);
}

void ApplicationRegistry::setTestLaunchSucceeds(bool succeeds) {
    std::lock_guard lock(mutex_);
    testLaunchSucceeds_ = succeeds;
}

std::vector<ApplicationRegistry::Launch> ApplicationRegistry::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

void ApplicationRegistry::clearLaunches() {
    std::lock_guard lock(mutex_);
    launches_.clear();
}

} // namespace sys
