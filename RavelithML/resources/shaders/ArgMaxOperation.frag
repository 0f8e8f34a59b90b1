// Arg-max label of every texel of u_image: the position, among the first u_numSelChans channels listed in
// u_channelSelection, of the largest value (the first maximum wins), mapped through u_channelMap. With
// BACKGROUNDACTIVE a texel none of whose competing values exceeds u_backgroundThreshold gets 0. The target is
// uint8, written normalised (label / 255).
uniform SAMPLER_TYPE u_image;
uniform vec4 u_channelSelection;
uniform vec4 u_channelMap;
uniform int u_numSelChans;
uniform float u_backgroundThreshold;

in vec3 texCoord;
out vec4 fragColor;

void main()
{
    vec4 v = texture(u_image, TEXCOORD(texCoord));
#ifdef BACKGROUNDACTIVE
    float best = u_backgroundThreshold;
    float label = 0.0;
    int first = 0;
#else
    float best = v[int(u_channelSelection[0])];
    float label = u_channelMap[0];
    int first = 1;
#endif
    for (int k = first; k < 4; ++k)
    {
        if (k >= u_numSelChans)
            break;
        float value = v[int(u_channelSelection[k])];
        if (value > best)
        {
            best = value;
            label = u_channelMap[k];
        }
    }
    fragColor = vec4(label / 255.0, 0.0, 0.0, 0.0);
}
