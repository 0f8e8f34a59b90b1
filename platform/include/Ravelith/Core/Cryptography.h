#pragma once

#include <Ravelith/Core/ByteBuffer.h>

#include <array>
#include <optional>

/// Authenticated symmetric encryption (XChaCha20-Poly1305). An enciphered block is the 24-byte random nonce,
/// the ciphertext and the 16-byte tag, in this order.
namespace Ravelith::Cryptography::MonoCypher {

using Key = std::array<unsigned char, 32>;

constexpr size_t nonceSize = 24;
constexpr size_t tagSize = 16;

/// A new random key.
Key generateKey();
/// The data enciphered under the key with a fresh random nonce.
ByteBuffer encrypt(ByteBufferView data, const Key& key);
/// The deciphered data; no value when the block is too short, was enciphered under another key or was altered.
std::optional<ByteBuffer> decrypt(ByteBufferView data, const Key& key);

} // namespace Ravelith::Cryptography::MonoCypher
