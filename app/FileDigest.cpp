#include "FileDigest.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace FileDigest
{
    namespace
    {
        // Large reads keep the digest ahead of the network; juce::SHA256 (const File&) reads 64 bytes a call.
        constexpr int blockSize = 1024 * 1024;

        struct ContextDeleter
        {
            void operator() (EVP_MD_CTX* context) const noexcept    { EVP_MD_CTX_free (context); }
        };
    }

    juce::String sha256Hex (const juce::File& file)
    {
        juce::FileInputStream input (file);
        const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context (EVP_MD_CTX_new());

        if (! input.openedOk() || context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
            return {};

        // On the heap: a transfer thread's stack is no place for a megabyte.
        std::vector<unsigned char> block (blockSize);

        while (! input.isExhausted())
        {
            const auto numRead = input.read (block.data(), blockSize);

            if (numRead <= 0 || EVP_DigestUpdate (context.get(), block.data(), static_cast<size_t> (numRead)) != 1)
                break;
        }

        // Half a file has no digest: an empty text never equals a 64-digit checksum.
        if (input.getStatus().failed() || input.getPosition() != input.getTotalLength())
            return {};

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int digestLength = 0;

        if (EVP_DigestFinal_ex (context.get(), digest, &digestLength) != 1 || digestLength != 32)
            return {};

        return juce::String::toHexString (digest, static_cast<int> (digestLength), 0);
    }
}
