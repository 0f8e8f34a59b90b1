// Softmax over the NUMCHANS (1 to 4) channels of every texel of u_image, on the stored values: each value x
// becomes exp(x - m) / sum(exp(xi - m)), m the largest of them.
uniform SAMPLER_TYPE u_image;

in vec3 texCoord;
out vec4 fragColor;

void main()
{
    vec4 v = texture(u_image, TEXCOORD(texCoord));
    float m = v.x;
#if NUMCHANS > 1
    m = max(m, v.y);
#endif
#if NUMCHANS > 2
    m = max(m, v.z);
#endif
#if NUMCHANS > 3
    m = max(m, v.w);
#endif
    vec4 e = vec4(exp(v.x - m), 0.0, 0.0, 0.0);
#if NUMCHANS > 1
    e.y = exp(v.y - m);
#endif
#if NUMCHANS > 2
    e.z = exp(v.z - m);
#endif
#if NUMCHANS > 3
    e.w = exp(v.w - m);
#endif
    float r = 1.0 / (e.x + e.y + e.z + e.w);
    fragColor = e * r;
}
