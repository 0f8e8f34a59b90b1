// One-hot encoding of the label in channel 0 of every texel of u_image into LABELCHANS (1 to 4) channels:
// labels are truncated toward zero; with u_backgroundEncoded 1 label v sets channel v, with 0 it sets channel
// v - 1. Labels outside the range give a texel of zeros. A uint8 target (u_ubyte) is written normalised, so 1
// is stored as 1 / 255.
uniform SAMPLER_TYPE u_image;
uniform float u_backgroundEncoded;
uniform bool u_ubyte;

in vec3 texCoord;
out vec4 fragColor;

void main()
{
    float label = trunc(texture(u_image, TEXCOORD(texCoord)).x);
    float channel = u_backgroundEncoded > 0.5 ? label : label - 1.0;
    float one = u_ubyte ? 1.0 / 255.0 : 1.0;
    vec4 encoded = vec4(0.0);
    for (int c = 0; c < LABELCHANS && c < 4; ++c)
    {
        if (float(c) == channel)
            encoded[c] = one;
    }
    fragColor = encoded;
}
