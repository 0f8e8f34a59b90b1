#pragma once

#include <RavelithML/imagemath/ExprTraits.h>
#include <RavelithML/imagemath/PixelTypes.h>

#include <Ravelith/Image/MemImage.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <memory>
#include <type_traits>

/// The few places where the engine touches the platform's image classes.
namespace Ravelith::ImageMath::internal {

template <typename S>
inline constexpr bool isImageSet = std::is_same_v<std::remove_const_t<S>, SharedImageSet>;
template <typename S>
inline constexpr bool isSharedImage = std::is_same_v<std::remove_const_t<S>, SharedImage>;

template <typename S>
struct TypedImageElement
{
    using type = void;
    static constexpr bool value = false;
};
template <typename U>
struct TypedImageElement<TypedImage<U>>
{
    using type = U;
    static constexpr bool value = true;
};
template <typename S>
inline constexpr bool isTypedImage = TypedImageElement<std::remove_const_t<S>>::value;

/// Same constness as S.
template <typename S, typename X>
using LikeConst = std::conditional_t<std::is_const_v<S>, const X, X>;

/// The image that stands for a set (index -1); an empty set has none.
inline const SharedImage& representative(const SharedImageSet& set)
{
    auto img = set.getShared(-1);
    if (!img)
        throw ExprError("Image expression: an image set leaf over an empty set has no image");
    return *img;
}

/// The memory copy of an image viewed as TypedImage<T>; throws when there is none or it has another type.
template <typename T, typename S>
LikeConst<S, TypedImage<T>>* typedMemory(S& image)
{
    // Bringing the memory copy up to date does not change the image's content.
    std::shared_ptr<MemImage> mem = const_cast<SharedImage&>(image).sharedMem();
    if (!mem)
        throw ExprError("Image expression: an image has no memory copy to read");
    auto* typed = TypedImage<T>::cast(mem.get());
    if (!typed)
        throw ExprError("Image expression: the memory of an image is not of the element type it is read as");
    return typed;
}

/// The memory copy of an image, read in its own pixel type; throws when there is none.
template <typename S>
LikeConst<S, MemImage>* anyMemory(S& image)
{
    std::shared_ptr<MemImage> mem = const_cast<SharedImage&>(image).sharedMem();
    if (!mem)
        throw ExprError("Image expression: an image has no memory copy to read");
    return mem.get();
}

inline int codeOf(const ImageDescriptor& d)
{
    return static_cast<int>(d.pixelType());
}

/// The code of the element type that holds pixels of this code in memory (half floats are floats), 0 for
/// codes the CPU does not evaluate.
inline int memoryCode(int code)
{
    int result = 0;
    dispatchPixelType(code, [&](auto tag) { result = pixelCodeOf<typename decltype(tag)::type>(); });
    return result;
}

/// A new image of the descriptor for a tree of the given strategy, to be filled by its evaluation: a memory
/// image, since no GPU evaluation happens in this build (nothing is ever returned unwritten).
std::unique_ptr<SharedImage> newImage(const ImageDescriptor& descriptor, DeviceStrategy strategy);

} // namespace Ravelith::ImageMath::internal
