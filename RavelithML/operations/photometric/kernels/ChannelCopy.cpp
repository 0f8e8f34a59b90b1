/*
 * Instantiates the assignment of ChannelCopyLeaf to ChannelCopyView in this translation unit.
 */
#include <RavelithML/operations/photometric/ChannelCopy.h>

RAVELITH_IMAGEMATH_INSTANTIATE_ASSIGNMENT(Ravelith::ML::ChannelCopyLeaf, Ravelith::ML::ChannelCopyView);
