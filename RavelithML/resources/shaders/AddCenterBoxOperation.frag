// The NUMCHANS (1 to 3) channels of u_image followed by a box channel: 1.0 where the texel centre's normalised
// coordinate lies in [u_minCoord, u_maxCoord) on every axis, else 0.0.
uniform SAMPLER_TYPE u_image;
uniform vec3 u_minCoord;
uniform vec3 u_maxCoord;

in vec3 texCoord;
out vec4 fragColor;

void main()
{
    vec4 v = texture(u_image, TEXCOORD(texCoord));
    bool inside = all(greaterThanEqual(texCoord, u_minCoord)) && all(lessThan(texCoord, u_maxCoord));
    float box = inside ? 1.0 : 0.0;
#if NUMCHANS == 1
    fragColor = vec4(v.x, box, 0.0, 0.0);
#elif NUMCHANS == 2
    fragColor = vec4(v.xy, box, 0.0);
#else
    fragColor = vec4(v.xyz, box);
#endif
}
