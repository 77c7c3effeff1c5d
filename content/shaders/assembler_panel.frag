#version 330 core
// queue: 2000
// blend: opaque
// default _Slice: 0 0 0 0
// default _SlicesInvFactor: 1
// default _ProgressBar: -1 0 0 0
// The upper half of the panel comes from the atlas cell (_Slice.xy), the lower half from (_Slice.zw);
// atlas coordinates are cells scaled by _SlicesInvFactor. _ProgressBar.x fills a bar along the bottom
// edge (none when negative); _ProgressBar.y flashes the bar as a cycle starts.
precision mediump float;
in vec2 v_UV;
uniform sampler2D _MainTex;
uniform vec4 _Slice;
uniform float _SlicesInvFactor;
uniform vec4 _ProgressBar;
out vec4 fragColor;
void main() {
  vec2 cell = v_UV.y >= 0.5 ? _Slice.xy : _Slice.zw;
  vec2 inner = clamp(v_UV, vec2(0.002), vec2(0.998));
  vec4 c = texture(_MainTex, (cell + inner) * _SlicesInvFactor);
  if (v_UV.y < 0.05) {
    float fill = _ProgressBar.x;
    vec3 bar = fill >= 0.0 && v_UV.x <= fill ? vec3(0.2, 0.75, 0.35) : vec3(0.25, 0.27, 0.3);
    bar = mix(bar, vec3(1.0), clamp(_ProgressBar.y, 0.0, 1.0) * 0.8);
    c.rgb = bar;
  }
  fragColor = vec4(c.rgb, 1.0);
}
