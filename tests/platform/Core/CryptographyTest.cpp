/*
 * Encrypts and decrypts buffers under random keys, checking that an intact block gives its text
 * back and that decrypt returns no value, rather than wrong bytes, for any block it cannot
 * authenticate.
 */
#include <Ravelith/Core/Cryptography.h>

#include <gtest/gtest.h>

using namespace Ravelith;
namespace Cypher = Ravelith::Cryptography::MonoCypher;

TEST(Cryptography, RoundTripAndLayout)
{
    const Cypher::Key key = Cypher::generateKey();
    EXPECT_NE(key, Cypher::generateKey());
    for (const std::string& text : {std::string(), std::string("x"), std::string(5000, 'q')})
    {
        const ByteBuffer block = Cypher::encrypt(ByteBufferView(text), key);
        EXPECT_EQ(block.size(), Cypher::nonceSize + text.size() + Cypher::tagSize) << "nonce, ciphertext, tag";
        const auto plain = Cypher::decrypt(block, key);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain->toString(), text);
    }
    // A fresh nonce each time.
    EXPECT_NE(Cypher::encrypt(ByteBufferView("same"), key), Cypher::encrypt(ByteBufferView("same"), key));
}

TEST(Cryptography, NoValueForWrongKeyDamageOrShortBlocks)
{
    const Cypher::Key key = Cypher::generateKey();
    ByteBuffer block = Cypher::encrypt(ByteBufferView("secret weights"), key);
    EXPECT_FALSE(Cypher::decrypt(block, Cypher::generateKey()).has_value());
    // One bit is flipped in each part of the block in turn: offset 0 lies in the nonce, nonceSize
    // + 2 in the ciphertext and the last byte in the tag.
    for (size_t offset : {size_t(0), Cypher::nonceSize + 2, block.size() - 1})
    {
        ByteBuffer damaged = block;
        damaged.data()[offset] ^= 1;
        EXPECT_FALSE(Cypher::decrypt(damaged, key).has_value()) << offset;
    }
    // One byte less than an encrypted empty text, which is the smallest block that encrypt makes.
    EXPECT_FALSE(Cypher::decrypt(ByteBufferView(block).subView(0, Cypher::nonceSize + Cypher::tagSize - 1), key));
    EXPECT_FALSE(Cypher::decrypt(ByteBufferView(), key).has_value());
}
