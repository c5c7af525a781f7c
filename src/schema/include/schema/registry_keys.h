// The registry keys of the client below HKEY_LOCAL_MACHINE, each name spelt once: a key path is
// its parent's path, a backslash and its own name, joined when the program is compiled.
#pragma once

#include <cstddef>

namespace kv {

// A key path of N - 1 characters and its terminating zero.
template <size_t N>
struct KeyPath {
    char16_t text[N];
    constexpr operator const char16_t*() const { return text; }
};

namespace detail {

template <size_t A, size_t B>
constexpr KeyPath<A + B> JoinKey(const char16_t* parent, const char16_t (&name)[B]) {
    KeyPath<A + B> path{};
    size_t at = 0;
    for (size_t i = 0; i + 1 < A; ++i)
        path.text[at++] = parent[i];
    path.text[at++] = u'\\';
    for (size_t i = 0; i + 1 < B; ++i)
        path.text[at++] = name[i];
    path.text[at] = u'\0';
    return path;
}

}  // namespace detail

// parent\name.
template <size_t A, size_t B>
constexpr KeyPath<A + B> SubKey(const char16_t (&parent)[A], const char16_t (&name)[B]) {
    return detail::JoinKey<A>(parent, name);
}
template <size_t A, size_t B>
constexpr KeyPath<A + B> SubKey(const KeyPath<A>& parent, const char16_t (&name)[B]) {
    return detail::JoinKey<A>(parent.text, name);
}

inline constexpr char16_t kProductKey[] = u"software\\Quillmar\\Tallowin";
inline constexpr char16_t kEndpointControlModule[] = u"KV_ESNAC";
inline constexpr char16_t kAuthKeyName[] = u"Auth";

namespace detail {

inline constexpr auto kEndpointControl = SubKey(kProductKey, kEndpointControlModule);
inline constexpr auto kSignatures = SubKey(kEndpointControl, u"Sig");
inline constexpr auto kAuthUsers = SubKey(kEndpointControl, u"auth_users");
inline constexpr auto kMgsCertList = SubKey(kEndpointControl, u"mgscert_list");
inline constexpr auto kHostVerification = SubKey(kEndpointControl, u"Host_Verification");
inline constexpr auto kCloudClient = SubKey(kEndpointControl, u"cloud_client");
inline constexpr auto kAuth = SubKey(kEndpointControl, kAuthKeyName);
inline constexpr auto kProcessRules = SubKey(kSignatures, u"Process");
inline constexpr auto kFileRules = SubKey(kSignatures, u"File");
inline constexpr auto kRegistryRules = SubKey(kSignatures, u"Reg");
inline constexpr auto kEdr = SubKey(kProductKey, u"KV_EDR");

}  // namespace detail

// The endpoint-control module's key and what lies below it.
inline constexpr const char16_t* kEndpointControlKey = detail::kEndpointControl;
inline constexpr const char16_t* kAuthUsersKey = detail::kAuthUsers;
inline constexpr const char16_t* kMgsCertListKey = detail::kMgsCertList;
inline constexpr const char16_t* kHostVerificationKey = detail::kHostVerification;
inline constexpr const char16_t* kCloudClientKey = detail::kCloudClient;
inline constexpr const char16_t* kAuthKey = detail::kAuth;
inline constexpr const char16_t* kSignatureKey = detail::kSignatures;
inline constexpr const char16_t* kProcessRulesKey = detail::kProcessRules;
inline constexpr const char16_t* kFileRulesKey = detail::kFileRules;
inline constexpr const char16_t* kRegistryRulesKey = detail::kRegistryRules;

// The EDR module's key.
inline constexpr const char16_t* kEdrKey = detail::kEdr;

}  // namespace kv
