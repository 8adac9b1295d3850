// The JSON contract of the server's directory interface (sign-in): every member written, a null
// one as null, compact output; reading as in the agent contract.
#pragma once

#include "contracts/DirectoryRecords.h"
#include "contracts/JsonTypeInfo.h"

namespace tovak::core {

inline constexpr ContractOptions DirectoryContractOptions{false, false};

namespace detail {

using DirectoryContractTypes = TypeList<CodeRequest, LoginRequest, LoginResponse,
                                        ResetPasswordRequest, std::optional<std::string>, Uuid>;

} // namespace detail

class DirectoryJsonContext {
  public:
    // The one shared instance.
    static const DirectoryJsonContext Default;

    const JsonTypeInfo<::tovak::core::CodeRequest> CodeRequest{DirectoryContractOptions};
    const JsonTypeInfo<::tovak::core::LoginRequest> LoginRequest{DirectoryContractOptions};
    const JsonTypeInfo<::tovak::core::LoginResponse> LoginResponse{DirectoryContractOptions};
    const JsonTypeInfo<::tovak::core::ResetPasswordRequest> ResetPasswordRequest{
        DirectoryContractOptions};

    // The writer and reader of a covered type, or nullptr for any other.
    template <class T> const JsonTypeInfo<T>* GetTypeInfo() const {
        if constexpr (detail::DirectoryContractTypes::Contains<T>) {
            static constexpr JsonTypeInfo<T> info{DirectoryContractOptions};
            return &info;
        } else {
            return nullptr;
        }
    }

    const ContractOptions& Options() const { return DirectoryContractOptions; }
};

inline constexpr DirectoryJsonContext DirectoryJsonContext::Default{};

} // namespace tovak::core
