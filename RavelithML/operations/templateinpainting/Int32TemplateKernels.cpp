// The blend trees of int32 templates over every frame type (one template type per file keeps each file's
// compile time near 20 CPU-seconds).
#include <RavelithML/operations/templateinpainting/TemplateInpaintingOperation.h>

RAVELITH_TEMPLATE_INPAINTING_TREES(RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT, int32_t);
