/*
 * Encrypts and authenticates byte buffers with libsodium's XChaCha20-Poly1305. A sealed message is
 * the nonce, then the ciphertext, then the tag, so decrypt needs only that message and the key. A
 * library that cannot start throws, while a message that cannot be opened gives nullopt.
 */
#include <Ravelith/Core/Cryptography.h>

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace Ravelith::Cryptography::MonoCypher {

static_assert(nonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(tagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(std::tuple_size_v<Key> == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

namespace {

void ensureInitialised()
{
    // sodium_init is safe to call repeatedly and from several threads.
    if (sodium_init() < 0)
        throw std::runtime_error("The cryptography library cannot be initialised");
}

} // namespace

Key generateKey()
{
    ensureInitialised();
    Key key;
    crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
    return key;
}

ByteBuffer encrypt(ByteBufferView data, const Key& key)
{
    ensureInitialised();
    ByteBuffer out(nonceSize + data.size() + tagSize);
    // A fresh nonce for each message: repeating one under the same key would expose how the
    // plaintexts relate.
    randombytes_buf(out.data(), nonceSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + nonceSize, &written, data.data(), data.size(), nullptr, 0,
                                               nullptr, out.data(), key.data());
    out.resize(nonceSize + written);
    return out;
}

std::optional<ByteBuffer> decrypt(ByteBufferView data, const Key& key)
{
    // Checked before the sizes are subtracted, which would wrap around for a shorter input; a
    // sealed empty message is exactly nonce and tag, and passes.
    if (data.size() < nonceSize + tagSize)
        return std::nullopt;
    ensureInitialised();
    // Never empty, so that the library always gets a place to write to.
    ByteBuffer out(std::max<size_t>(1, data.size() - nonceSize - tagSize));
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, data.data() + nonceSize,
                                                   data.size() - nonceSize, nullptr, 0, data.data(), key.data()) != 0)
        return std::nullopt;
    // For an empty message this drops the one placeholder byte.
    out.resize(written);
    return out;
}

} // namespace Ravelith::Cryptography::MonoCypher
