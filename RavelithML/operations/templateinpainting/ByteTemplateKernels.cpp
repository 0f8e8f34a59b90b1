// The blend trees of int8 and uint8 templates, over every frame type.
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>

RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, int8_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, uint8_t);
