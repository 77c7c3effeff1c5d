#version 330 core
// queue: 2000
// blend: opaque
// default _Color: 1 1 1 1
// default _Glossiness: 0.2
// default _Mode: 0
// default ProjectionExtra: 0 0 0 100
// default HighlightColor: 0 0 0 0
// _Mode 0: a plane (xyz normal, w offset) sweeps through the machine with its progress.
// _Mode 1 (forge): w = -25 carries the progress angle in x; a w below -25 is the fuel glow.
// _Mode 2 (mines, goals): x = 20 while active, y the activity level (0..10).
// _Mode 3 (splitters, mergers): x is the shader time of the last pass; the flash fades over 0.4 s.
// _Mode 4 (magnets, collectors): _Active.y is the activity (4.8 idle .. 20 busy), _Active.x a phase.
// _Mode 5 (detector blips, drawn additive): fronts of sin(4 d - TimeForDetectorBlip) from the camera.
precision mediump float;
in vec3 v_Normal;
in vec3 v_World;
in vec4 v_Color;
in vec2 v_UV;
uniform vec4 _Color;
uniform vec4 _EmissionColor;
uniform float _Glossiness;
uniform float _Mode;
uniform vec4 ProjectionExtra;
uniform vec4 HighlightColor;
uniform sampler2D _MainTex;
uniform vec4 _LightDirection;
uniform vec4 _LightColor;
uniform vec4 _AmbientColor;
uniform vec4 _CameraPosition;
uniform vec4 _Time;
uniform vec4 _Active;
uniform float TimeForDetectorBlip;
out vec4 fragColor;
void main() {
  vec3 n = normalize(v_Normal);
  vec3 l = normalize(_LightDirection.xyz);
  vec3 v = normalize(_CameraPosition.xyz - v_World);
  vec4 base = _Color * v_Color * texture(_MainTex, v_UV);
  float ndl = max(dot(n, l), 0.0);
  float spec = pow(max(dot(n, normalize(l + v)), 0.0), mix(8.0, 96.0, _Glossiness)) * _Glossiness;
  vec3 rgb = base.rgb * (_AmbientColor.rgb + _LightColor.rgb * ndl) + _LightColor.rgb * spec + _EmissionColor.rgb;
  vec4 p = ProjectionExtra;
  float glow = 0.0;
  if (_Mode < 0.5) {
    glow = step(0.0, dot(p.xyz, v_World) - p.w) * 0.35;
  } else if (_Mode < 1.5) {
    if (p.w > -25.5 && p.w < -24.5) glow = 0.35 * fract(-p.x / 6.2831855);
    else if (p.w < -25.5) glow = clamp(-25.0 / p.w, 0.0, 1.0) * 0.6;
  } else if (_Mode < 2.5) {
    if (p.x > 19.5 && p.x < 20.5) glow = clamp(p.y / 10.0, 0.0, 1.0) * 0.5;
  } else if (_Mode < 3.5) {
    if (p.x > -50.0) glow = clamp(1.0 - (_Time.y - p.x) / 0.4, 0.0, 1.0) * 0.6;
  } else if (_Mode < 4.5) {
    float level = clamp((_Active.y - 4.8) / 15.2, 0.0, 1.0);
    float bands = 0.5 + 0.5 * sin(v_World.y * 12.0 - (_Active.x + _Time.y * _Active.y) * 0.5);
    glow = level * (0.25 + 0.35 * bands);
  } else {
    float d = length(_CameraPosition.xyz - v_World);
    float front = smoothstep(0.9, 1.0, sin(4.0 * d - TimeForDetectorBlip));
    fragColor = vec4(_Color.rgb * (0.25 + front), 1.0);
    return;
  }
  rgb += vec3(1.0, 0.75, 0.35) * glow;
  // Hover: the highlight colour shows through by its alpha.
  rgb = mix(rgb, HighlightColor.rgb, HighlightColor.a * 0.45);
  fragColor = vec4(rgb, base.a);
}
