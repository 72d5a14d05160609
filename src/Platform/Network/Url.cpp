/*
 * Parsing keeps two strings: the text as given, and a printable form that libcurl rebuilds after
 * the sensitive parts are cleared.
 */
#include "Platform/Network/Url.h"

#include <curl/curl.h>
#include <memory>

namespace kr {
namespace {

struct UrlHandleFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

} // namespace

std::optional<Url> Url::parse(std::string_view text) {
    const UrlHandle handle(curl_url());
    const std::string written(text);
    // Any scheme parses; which ones are posted to is the caller's choice.
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, written.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    // Setting a part to null removes it, so user:pw@host/a?k=1 is shown as host/a after the
    // scheme.
    for (const auto part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                            CURLUPART_FRAGMENT})
        curl_url_set(handle.get(), part, nullptr, 0);
    char* shown = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &shown, 0) != CURLUE_OK) return std::nullopt;
    Url url(written, shown);
    // The Url holds its own copy by now; curl's allocation has to go back through curl_free.
    curl_free(shown);
    return url;
}

std::string_view Url::scheme() const {
    return std::string_view(text_).substr(0, text_.find(':'));
}

} // namespace kr
