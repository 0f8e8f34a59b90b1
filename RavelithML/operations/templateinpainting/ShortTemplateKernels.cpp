// The blend trees of int16 and uint16 templates, over every frame type.
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>

RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, int16_t);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, uint16_t);
