// The blend trees of float and double templates, over every frame type.
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>

RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, float);
RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, double);
