// The blend trees of int32 and uint32 templates, over every frame type.
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>

RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, int32_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, uint32_t);
