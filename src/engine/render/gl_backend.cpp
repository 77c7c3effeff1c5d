// The OpenGL 3.3 core backend (libepoxy), in the desktop window or headless through EGL surfaceless.
// Projections arrive left-handed with depth -1..1, which is already GL's clip space: the handedness
// change lives in the projection, and clockwise triangles are front faces here.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "engine/log.h"
#include "engine/render/render_internal.h"
#include "engine/render/window.h"

namespace engine::render {
namespace {

// These locations are shared by UploadMesh, Draw and Link and must agree in all three. UV sets
// take 3 to 6, the model matrix takes 8 to 11 (one per column), and per-instance values start at
// 12. OpenGL 3.3 guarantees only 16 attributes, which leaves room for four such values.
constexpr GLuint LOC_POSITION = 0, LOC_NORMAL = 1, LOC_COLOR = 2, LOC_UV0 = 3, LOC_MODEL = 8,
                 LOC_INSTANCE = 12;
constexpr int TEXTURE_UNITS = 16;
// 8 MiB, enough for 131072 matrices of 64 bytes before the ring starts over.
constexpr GLsizeiptr INSTANCE_RING_BYTES = 8 << 20;

// GPU copy of one mesh. The version is that of the Mesh last uploaded, and the flags tell Draw
// which attributes the vertex buffer lacks, so that it can supply constants for them.
struct MeshGpu {
  GLuint vao = 0, vbo = 0, ebo = 0;
  uint64_t version = 0;
  bool has_normals = false, has_colors = false;
  bool has_uv[4] = {};
  // One range per submesh, all cut from a single index buffer.
  struct Range {
    size_t offset;  // in indices
    GLsizei count;
    GLenum mode;
  };
  std::vector<Range> ranges;
};

// Serves plain textures, which use only tex, and render targets, which also own a framebuffer and
// perhaps a depth buffer. Size, sRGB, mips and depth bits describe the storage as it was created;
// Target compares them with the descriptor to decide whether to allocate again.
struct TextureGpu {
  GLuint tex = 0;
  GLuint fbo = 0, depth = 0;
  uint64_t version = 0;
  int width = 0, height = 0;
  bool srgb = false, mips = false;
  int depth_bits = 0;
  bool foreign = false;  // tex belongs to someone else (RenderTexture::WrapNative)
  // Sampling state applied last.
  FilterMode filter = FilterMode::Point;
  WrapMode wrap = WrapMode::Repeat;
  float bias = -1000;
  // False forces ApplySampling to set the parameters again, whatever the three fields above hold.
  bool sampling_set = false;
};

struct UniformSlot {
  GLint location;
  GLenum type;
  // The property id under which SetUniforms looks the value up.
  int id;
  int unit;  // samplers
  // What the program holds now (uniforms keep their values per program).
  bool set = false;
  // Covers scalars and vectors only; matrices and samplers are sent or bound on each draw.
  Vector4 value{0};
};

struct ProgramGpu {
  GLuint program = 0;
  // A failed program stays in its map, so a broken shader is compiled and logged once and not
  // again on each draw.
  bool failed = false;
  std::vector<UniformSlot> uniforms;
  GLint world_to_view = -1, projection = -1, view_projection = -1, camera_position = -1;
  // Starts at 0, while BeginView raises the counter before any draw, so a new program receives its
  // matrices on first use.
  uint64_t view_serial = 0;  // the view whose matrices the program holds
};

// Rewrites a shader pair so that the given uniform properties come per instance: vertex attributes
// i_Inst0.. handed to the fragment stage as flat varyings, the uniform names kept as macros. False when
// a property is declared in another form than "uniform vec4 _Name;" or "uniform float _Name;".
bool InstancedSources(const Shader& shader, const std::vector<int>& ids, std::string& vs, std::string& fs) {
  vs = shader.vertexSource();
  fs = shader.fragmentSource();
  // The shader's own main is renamed by a macro, and a new main appended at the end calls it and
  // then copies the attributes to the varyings. The #undef comes first, or the new main would be
  // renamed too.
  std::string vs_head = "#define main fab_instanced_main\n", fs_head,
              vs_tail = "\n#undef main\nvoid main() {\n  fab_instanced_main();\n";
  for (size_t k = 0; k < ids.size(); ++k) {
    const std::string& name = Shader::PropertyName(ids[k]);
    const std::string attr = "i_Inst" + std::to_string(k), vary = "v_Inst" + std::to_string(k);
    vs_head += "in vec4 " + attr + ";\nflat out vec4 " + vary + ";\n";
    fs_head += "flat in vec4 " + vary + ";\n";
    vs_tail += "  " + vary + " = " + attr + ";\n";
    for (int stage = 0; stage < 2; ++stage) {
      std::string& src = stage == 0 ? vs : fs;
      // A stage that does not mention the property needs no macro and is left alone.
      if (src.find(name) == std::string::npos) continue;
      bool found = false;
      for (const char* type : {"vec4", "float"}) {
        const std::string decl = std::string("uniform ") + type + " " + name + ";";
        const size_t at = src.find(decl);
        if (at == std::string::npos) continue;
        // The declaration has to go, because the macro defined above it would otherwise rewrite
        // the name inside it. For a float _Cut in slot 1, the vertex stage gets "#define _Cut
        // i_Inst1.x" and the fragment stage "#define _Cut v_Inst1.x".
        src.erase(at, decl.size());
        const std::string swizzle = std::string(type) == "float" ? ".x" : "";
        (stage == 0 ? vs_head : fs_head) +=
            "#define " + name + " " + (stage == 0 ? attr : vary) + swizzle + "\n";
        found = true;
        break;
      }
      if (!found) return false;
    }
  }
  vs_tail += "}\n";
  auto insert_after_version = [](std::string& src, const std::string& head) {
    // GLSL wants #version ahead of other code, so the new lines go right after it. A source that
    // does not begin with it is refused, and Variant then marks the variant as failed.
    size_t at = src.rfind("#version", 0) == 0 ? src.find('\n') : std::string::npos;
    if (at == std::string::npos) return false;
    src.insert(at + 1, head);
    return true;
  };
  if (!insert_after_version(vs, vs_head) || !insert_after_version(fs, fs_head)) return false;
  vs += vs_tail;
  return true;
}

std::string ShaderLog(GLuint s, bool program) {
  GLint len = 0;
  if (program)
    glGetProgramiv(s, GL_INFO_LOG_LENGTH, &len);
  else
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &len);
  // At least one byte, so that data() points at a real buffer even when the log is empty.
  std::string text(static_cast<size_t>(std::max(len, 1)), '\0');
  if (program)
    glGetProgramInfoLog(s, len, nullptr, text.data());
  else
    glGetShaderInfoLog(s, len, nullptr, text.data());
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  return text;
}

class GLBackend final : public Backend {
 public:
  explicit GLBackend(bool headless) : headless_(headless) {}
  ~GLBackend() override {
    // Start creates its GL objects only after its last check, so a failed start leaves at most an
    // EGL context to destroy.
    if (!started_) {
      if (headless_ && display_ != EGL_NO_DISPLAY && context_ != EGL_NO_CONTEXT)
        eglDestroyContext(display_, context_);
      return;
    }
    // The deletes below act on the current context, so it has to be this one.
    MakeCurrent();
    for (auto& [k, m] : meshes_) DeleteMesh(m);
    for (auto& [k, t] : textures_) DeleteTexture(t);
    // Failed programs have name 0, which glDeleteProgram ignores.
    for (auto& [k, p] : programs_) glDeleteProgram(p.program);
    for (auto& [k, p] : variants_) glDeleteProgram(p.program);
    for (GLsync f : fences_) glDeleteSync(f);
    if (instance_vbo_) glDeleteBuffers(1, &instance_vbo_);
    if (scratch_fbo_) glDeleteFramebuffers(1, &scratch_fbo_);
    DeleteTexture(offscreen_);
    if (headless_) {
      // Released first, because EGL keeps a destroyed context alive for as long as it is current.
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      // The display stays initialised for the process: terminating it unloads the driver, whose
      // once-only state is then lost (a leak per restart) and reloaded by the next renderer.
      if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
    } else {
      Window::MakeContextCurrent(false);
    }
  }

  bool Start() {
    if (headless_) {
      if (!StartEGL()) return false;
    } else {
      if (!Window::Open(1280, 720, "Fabrikon")) {
        error_ = "no window";
        return false;
      }
    }
    // epoxy reports 10 * major + minor, so 33 means 3.3. It reads this from the current context,
    // so the window or EGL must be up by now.
    if (epoxy_gl_version() < 33) {
      error_ = fmt::format("OpenGL 3.3 is needed, the context offers {}.{}", epoxy_gl_version() / 10,
                           epoxy_gl_version() % 10);
      return false;
    }
    description_ = std::string(reinterpret_cast<const char*>(glGetString(GL_VERSION))) + ", " +
                   reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    glGenBuffers(1, &instance_vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, instance_vbo_);
    // Only reserves the storage; Upload fills it piece by piece.
    glBufferData(GL_ARRAY_BUFFER, INSTANCE_RING_BYTES, nullptr, GL_STREAM_DRAW);
    glGenFramebuffers(1, &scratch_fbo_);
    glFrontFace(GL_CW);
    glEnable(GL_DEPTH_TEST);
    // Less-or-equal lets a second pass over the same geometry draw at equal depth.
    glDepthFunc(GL_LEQUAL);
    if (headless_) {
      offscreen_.width = 1920;
      offscreen_.height = 1080;
      // Headless there is no window surface, so this target stands in for it whenever a view has
      // no target texture.
      AllocTarget(offscreen_, 1920, 1080, false, false, 24);
    }
    // From here on the destructor does the full cleanup.
    started_ = true;
    return true;
  }

  RenderBackendKind kind() const override {
    return headless_ ? RenderBackendKind::GLHeadless : RenderBackendKind::GLWindow;
  }
  std::string Description() const override { return description_; }
  Vector2 DefaultTargetSize() const override {
    if (headless_) return Vector2(offscreen_.width, offscreen_.height);
    Vector2 s = Window::FramebufferSize();
    // A window with no area reports this size instead, so callers get usable dimensions.
    return s.x > 0 && s.y > 0 ? s : Vector2(1280, 720);
  }

  // Has to come before Clear and Draw of a view: it makes the context current, which those two do
  // not do themselves, and the new serial makes each program take this view's matrices at its next
  // draw.
  void BeginView(const ViewState& v) override {
    MakeCurrent();
    ++view_serial_;
    BindTarget(v.target);
    glViewport(v.viewport.x, v.viewport.y, v.viewport.width, v.viewport.height);
    // Only sets the rectangle; Clear switches the scissor test on while it needs it.
    glScissor(v.viewport.x, v.viewport.y, v.viewport.width, v.viewport.height);
  }

  void Clear(const ViewState& v, bool color, bool depth, const Color& c) override {
    BindTarget(v.target);
    // glClear ignores the viewport, so without the scissor a camera covering part of the target
    // would wipe the rest.
    glEnable(GL_SCISSOR_TEST);
    GLbitfield bits = 0;
    if (color) {
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glClearColor(c.x, c.y, c.z, c.w);
      bits |= GL_COLOR_BUFFER_BIT;
    }
    if (depth) {
      // A clear obeys the depth mask, which the last material may have turned off. Changing it
      // behind ApplyState's back makes the cached state wrong, so that is dropped on the next
      // line.
      glDepthMask(GL_TRUE);
      state_known_ = false;
      glClearDepth(1.0);
      bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (bits) glClear(bits);
    glDisable(GL_SCISSOR_TEST);
  }

  // Resolves the program and the mesh, applies state and uniforms, then streams the instance data
  // into the ring and issues one instanced call. Draws without a shader, mesh or instances are
  // skipped. The matrices and values are copied into the ring here, so the caller's arrays need
  // not outlive the call.
  void Draw(const ViewState& v, const DrawCall& c) override {
    Material* mat = c.material;
    Shader* shader = mat ? mat->shader.get() : nullptr;
    if (!shader || !c.mesh || c.count <= 0) return;
    ProgramGpu* prog = &Program(shader);
    // The plain program is built even when a variant will be used, so a shader that fails on its
    // own draws nothing in either form.
    if (prog->failed) return;
    if (c.instanceIdCount > 0) {
      // Reuses one vector as the lookup key and so avoids an allocation per draw.
      variant_ids_.assign(c.instanceIds, c.instanceIds + c.instanceIdCount);
      ProgramGpu* variant = &Variant(shader, variant_ids_);
      if (variant->failed) {
        DrawInstancesOneByOne(v, c);
        return;
      }
      prog = variant;
    }
    MeshGpu& mesh = UploadMesh(c.mesh);
    if (c.subMesh < 0 || static_cast<size_t>(c.subMesh) >= mesh.ranges.size()) return;
    const auto& range = mesh.ranges[c.subMesh];
    if (range.count == 0) return;

    ApplyState(*mat, c.immediate);
    // glUniform calls write to the program in use, so this precedes the matrices and SetUniforms.
    UseProgram(*prog);
    // Draws of one view share its matrices, so each program takes them once per view.
    if (prog->view_serial != view_serial_) {
      prog->view_serial = view_serial_;
      if (prog->world_to_view >= 0) glUniformMatrix4fv(prog->world_to_view, 1, GL_FALSE, &v.view[0][0]);
      if (prog->projection >= 0) glUniformMatrix4fv(prog->projection, 1, GL_FALSE, &v.projection[0][0]);
      if (prog->view_projection >= 0) {
        Matrix4x4 vp = v.projection * v.view;
        glUniformMatrix4fv(prog->view_projection, 1, GL_FALSE, &vp[0][0]);
      }
      if (prog->camera_position >= 0)
        glUniform4f(prog->camera_position, v.cameraPosition.x, v.cameraPosition.y, v.cameraPosition.z, 1);
    }
    SetUniforms(*prog, *mat, *shader, c.block);

    BindVertexArray(mesh.vao);
    // Constants for attributes the mesh lacks: normal up, colour white, UVs zero. They belong to
    // the context and not to the vertex array, so they are set again for each draw.
    if (!mesh.has_normals) glVertexAttrib3f(LOC_NORMAL, 0, 1, 0);
    if (!mesh.has_colors) glVertexAttrib4f(LOC_COLOR, 1, 1, 1, 1);
    for (int i = 0; i < 4; ++i)
      if (!mesh.has_uv[i]) glVertexAttrib4f(LOC_UV0 + i, 0, 0, 0, 0);

    // glVertexAttribPointer records the buffer bound at that moment, so the ring must be bound
    // before the pointers below are set.
    glBindBuffer(GL_ARRAY_BUFFER, instance_vbo_);
    // Room for the matrices and the values at once: orphaning between them would leave the matrices'
    // pointers on the dropped storage.
    const GLsizeiptr value_bytes = static_cast<GLsizeiptr>(c.count) * c.instanceIdCount * sizeof(Vector4);
    // The 32 spare bytes cover the rounding in Upload, up to 15 bytes for each of the two pieces.
    // With the room secured here, the reservation inside the second Upload does not orphan the
    // buffer.
    ReserveRing(static_cast<GLsizeiptr>(c.count) * sizeof(Matrix4x4) + value_bytes + 32);
    const GLsizeiptr at = Upload(c.matrices, static_cast<GLsizeiptr>(c.count) * sizeof(Matrix4x4));
    // A mat4 attribute is fed as four vec4 columns; column 2 starts 32 bytes into each 64-byte
    // matrix. The pointers are stored in the mesh's vertex array and move with each draw's place
    // in the ring.
    for (GLuint col = 0; col < 4; ++col)
      glVertexAttribPointer(LOC_MODEL + col, 4, GL_FLOAT, GL_FALSE, sizeof(Matrix4x4),
                            reinterpret_cast<const void*>(at + col * sizeof(Vector4)));
    if (c.instanceIdCount > 0) {
      // Values lie instance by instance: with two properties the stride is 32 bytes, and the
      // second property starts at byte 16.
      const GLsizei stride = static_cast<GLsizei>(c.instanceIdCount * sizeof(Vector4));
      const GLsizeiptr values_at = Upload(c.instanceValues, static_cast<GLsizeiptr>(c.count) * stride);
      for (int k = 0; k < c.instanceIdCount; ++k) {
        glEnableVertexAttribArray(LOC_INSTANCE + k);
        glVertexAttribPointer(LOC_INSTANCE + k, 4, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(values_at + k * sizeof(Vector4)));
      }
    }
    // The range offset counts indices while GL wants bytes: a submesh starting at index 36 begins
    // at byte 144.
    glDrawElementsInstanced(range.mode, range.count, GL_UNSIGNED_INT,
                            reinterpret_cast<const void*>(range.offset * sizeof(uint32_t)), c.count);
    // The vertex array remembers enabled attributes, so a later draw of this mesh with fewer
    // per-instance values would still read old places in the ring.
    for (int k = 0; k < c.instanceIdCount; ++k) glDisableVertexAttribArray(LOC_INSTANCE + k);
  }

  void EndView(const ViewState& v) override {
    // The lower mip levels are rebuilt once the view is finished, since drawing into the target
    // changes only level 0.
    if (v.target && v.target->useMipMap() && v.target->descriptor().autoGenerateMips) GenerateMips(v.target);
  }

  // Copies texels at their original size through a blit, with the source attached to a scratch
  // framebuffer. It leaves framebuffer 0 bound and marks the cached target as unknown.
  void CopyTexture(Texture* source, const RectInt& r, RenderTexture* dest, int dx, int dy) override {
    MakeCurrent();
    GLuint src_tex = BindTexture(source, 0);
    // Resolved before the framebuffers are bound, because allocating a target leaves framebuffer 0
    // bound.
    TextureGpu& dst = Target(dest);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scratch_fbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src_tex, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst.fbo);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Blits are cut by the scissor test, so it is switched off to let the whole rectangle through.
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(r.x, r.y, r.x + r.width, r.y + r.height, dx, dy, dx + r.width, dy + r.height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, scratch_fbo_);
    // Detached so that the scratch framebuffer does not hold on to the source texture.
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    bound_target_valid_ = false;
  }

  std::vector<Color32> ReadPixels(RenderTexture* source, const RectInt& r) override {
    MakeCurrent();
    // Four bytes per pixel. GL returns rows from the bottom up, and r counts from the bottom-left
    // too.
    std::vector<Color32> out(static_cast<size_t>(r.width) * r.height);
    GLuint fbo = source ? Target(source).fbo : (headless_ ? offscreen_.fbo : 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Only the window's own framebuffer has a back buffer to choose; the others are read from
    // their colour attachment.
    if (fbo == 0) glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(r.x, r.y, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    bound_target_valid_ = false;
    return out;
  }

  void GenerateMips(RenderTexture* rt) override {
    MakeCurrent();
    TextureGpu& t = Target(rt);
    // Targets made without mips, and wrapped native textures, are left alone.
    if (!t.mips) return;
    BindUnit(active_unit_, t.tex);
    glGenerateMipmap(GL_TEXTURE_2D);
  }

  uint32_t NativeTextureName(Texture* texture) override {
    // Null gives 0 here, where BindTexture would give the white texture's name.
    if (!texture) return 0;
    MakeCurrent();
    // Binding creates or refreshes the GL texture first, so the name refers to current contents.
    // It also leaves the texture bound to unit 0.
    return BindTexture(texture, 0);
  }

  void Present() override {
    if (!headless_) Window::SwapBuffers();
  }

  // Without a wait the driver queues whole frames (headless nothing ever waits), and memory and measured
  // frame times run away from the real cost.
  void EndFrame() override {
    MakeCurrent();
    // One fence per frame, oldest in front, signalled when the GPU has finished the commands
    // issued before it.
    fences_.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    glFlush();
    while (!fences_.empty()) {
      // Beyond the limit the oldest fence is waited for, up to 5 seconds. Within it the timeout is
      // 0, which only collects frames that are already done and stops at the first unfinished one.
      const bool over = static_cast<int>(fences_.size()) > Renderer::MAX_FRAMES_IN_FLIGHT;
      const GLenum r =
          glClientWaitSync(fences_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, over ? 5'000'000'000ull : 0);
      if (r == GL_TIMEOUT_EXPIRED && !over) break;
      // Signalled, failed or stuck for seconds: this frame is no longer waited for.
      glDeleteSync(fences_.front());
      fences_.pop_front();
    }
  }
  int FramesInFlight() const override { return static_cast<int>(fences_.size()); }

  // The caches are keyed by the asset's address. If an entry outlived its asset, a new one
  // allocated at the same address would be drawn with the old GPU data, so this has to run when an
  // asset goes away.
  void Forget(const Object* asset) override {
    if (auto it = meshes_.find(asset); it != meshes_.end()) {
      MakeCurrent();
      DeleteMesh(it->second);
      meshes_.erase(it);
    }
    if (auto it = textures_.find(asset); it != textures_.end()) {
      MakeCurrent();
      if (bound_target_ == asset) bound_target_valid_ = false;
      DeleteTexture(it->second);
      textures_.erase(it);
    }
    if (auto it = programs_.find(asset); it != programs_.end()) {
      MakeCurrent();
      DeleteProgram(it->second);
      programs_.erase(it);
    }
    // One shader can have several variants, one per list of property ids, so the whole map is
    // searched.
    for (auto it = variants_.begin(); it != variants_.end();) {
      if (it->first.first != asset) {
        ++it;
        continue;
      }
      MakeCurrent();
      DeleteProgram(it->second);
      it = variants_.erase(it);
    }
  }

  // Drops the cached framebuffer only, so the next BindTarget binds again. The caches for
  // programs, vertex arrays, texture units and material state stay and must still match GL.
  void ResetState() override { bound_target_valid_ = false; }

  void DeleteProgram(ProgramGpu& p) {
    // GL may hand the name out again. If the cache still held it, UseProgram would skip binding
    // the new program.
    if (current_program_ == p.program) current_program_ = 0;
    if (p.program) glDeleteProgram(p.program);
    p.program = 0;
  }

 private:
  bool StartEGL() {
    // Without the extension epoxy would abort on the call below.
    if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
        !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
      error_ = "EGL offers no surfaceless platform";
      return false;
    }
    display_ = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY) {
      error_ = "no EGL surfaceless display";
      return false;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display_, &major, &minor)) {
      error_ = fmt::format("eglInitialize failed (0x{:x})", eglGetError());
      return false;
    }
    // EGL starts out with OpenGL ES as its API, so desktop GL has to be chosen before the context
    // is created.
    if (!eglBindAPI(EGL_OPENGL_API)) {
      error_ = "EGL has no desktop OpenGL";
      return false;
    }
    const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                     EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // No matching config is not an error yet: creation is tried with a null one, and a refusal is
    // reported below.
    if (!eglChooseConfig(display_, config_attribs, &config, 1, &count) || count == 0) config = nullptr;
    const EGLint ctx_attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                  3,
                                  EGL_CONTEXT_MINOR_VERSION,
                                  3,
                                  EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                  EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                  EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, ctx_attribs);
    if (context_ == EGL_NO_CONTEXT) {
      error_ = fmt::format("could not create an EGL OpenGL 3.3 core context (0x{:x})", eglGetError());
      return false;
    }
    // The context is made current without any surface; pictures go to offscreen_ or to a render
    // texture.
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
      error_ = fmt::format("eglMakeCurrent failed (0x{:x})", eglGetError());
      return false;
    }
    return true;
  }

  void MakeCurrent() {
    if (!headless_)
      Window::MakeContextCurrent(true);
    else if (eglGetCurrentContext() != context_)
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
  }

  // ---- state cache: GL calls only where something changes ----
  void UseProgram(const ProgramGpu& p) {
    if (current_program_ == p.program) return;
    glUseProgram(p.program);
    current_program_ = p.program;
  }
  void BindVertexArray(GLuint vao) {
    if (current_vao_ == vao) return;
    glBindVertexArray(vao);
    current_vao_ = vao;
  }
  // Makes room for `bytes` in the instance ring (bound to GL_ARRAY_BUFFER).
  void ReserveRing(GLsizeiptr bytes) {
    // The new offset must stay within the buffer; a piece that ends exactly at its end still fits.
    if (ring_offset_ + bytes <= INSTANCE_RING_BYTES) return;
    // Orphan the buffer so the driver need not wait for draws still reading it.
    glBufferData(GL_ARRAY_BUFFER, INSTANCE_RING_BYTES, nullptr, GL_STREAM_DRAW);
    ring_offset_ = 0;
  }
  // Copies bytes into the instance ring and returns their offset.
  GLsizeiptr Upload(const void* data, GLsizeiptr bytes) {
    ReserveRing(bytes);
    const GLsizeiptr at = ring_offset_;
    glBufferSubData(GL_ARRAY_BUFFER, at, bytes, data);
    // 16-byte steps keep every attribute aligned.
    ring_offset_ += (bytes + 15) & ~GLsizeiptr(15);
    return at;
  }

  // Where a shader cannot take its values per instance, each instance draws alone with them as a block.
  void DrawInstancesOneByOne(const ViewState& v, const DrawCall& c) {
    PropertySheet block;
    // The sheet is rebuilt from the call's own block for each instance, and the per-instance
    // values then override it. Instance 2 of a call with three properties reads values 6 to 8.
    for (int i = 0; i < c.count; ++i) {
      block = c.block ? *c.block : PropertySheet{};
      for (int k = 0; k < c.instanceIdCount; ++k)
        block.SetVector(c.instanceIds[k], c.instanceValues[static_cast<size_t>(i) * c.instanceIdCount + k]);
      DrawCall one = c;
      one.matrices = c.matrices + i;
      one.count = 1;
      one.block = &block;
      // With no per-instance ids left, the nested Draw takes the plain program and cannot come
      // back here.
      one.instanceIdCount = 0;
      Draw(v, one);
    }
  }

  // ---- targets ----
  void AllocTarget(TextureGpu& t, int w, int h, bool srgb, bool mips, int depth_bits) {
    // Existing names are kept and only their storage is replaced, so a resized target keeps its
    // texture and framebuffer names.
    if (!t.tex) glGenTextures(1, &t.tex);
    BindUnit(active_unit_, t.tex);
    glTexImage2D(GL_TEXTURE_2D, 0, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    // The levels are empty at this point, but they must exist for the texture to count as complete
    // under a mipmap filter.
    if (mips) glGenerateMipmap(GL_TEXTURE_2D);
    // GL's default minifying filter needs mip levels, and a texture without them would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    if (!t.fbo) glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    if (t.depth) {
      glDeleteRenderbuffers(1, &t.depth);
      t.depth = 0;
    }
    if (depth_bits > 0) {
      glGenRenderbuffers(1, &t.depth);
      glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
      // 16 and 32 are taken as asked; other positive values give 24 bits.
      GLenum fmt = depth_bits == 16 ? GL_DEPTH_COMPONENT16
                                    : (depth_bits == 32 ? GL_DEPTH_COMPONENT32F : GL_DEPTH_COMPONENT24);
      glRenderbufferStorage(GL_RENDERBUFFER, fmt, w, h);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    } else {
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
    }
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
      Log::Error("renderer: render target {}x{} incomplete (0x{:x})", w, h, status);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    t.width = w;
    t.height = h;
    t.srgb = srgb;
    t.mips = mips;
    t.depth_bits = depth_bits;
    // The filters set above replaced the asset's settings, so the next ApplySampling has to write
    // them again.
    t.sampling_set = false;
    // Framebuffer 0 is bound now, whatever BindTarget last recorded.
    bound_target_valid_ = false;
  }

  // The image's format is the owner's; colours go in as the engine makes them (already gamma-encoded), so an
  // sRGB image gets no second encoding.
  void AllocForeignTarget(TextureGpu& t, RenderTexture* rt) {
    const auto& d = rt->descriptor();
    t.tex = rt->nativeTexture();
    // Keeps DeleteTextureNames from deleting a texture this backend did not create. The
    // framebuffer and the depth buffer made here are its own.
    t.foreign = true;
    if (!t.fbo) glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    if (t.depth) glDeleteRenderbuffers(1, &t.depth);
    t.depth = 0;
    if (d.depthBits > 0) {
      glGenRenderbuffers(1, &t.depth);
      glBindRenderbuffer(GL_RENDERBUFFER, t.depth);
      glRenderbufferStorage(GL_RENDERBUFFER, d.depthBits == 16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24,
                            d.width, d.height);
    }
    // With no depth wanted, t.depth is 0 and this detaches any earlier buffer.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.depth);
    if (GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER); status != GL_FRAMEBUFFER_COMPLETE)
      Log::Error("renderer: native texture {} as a target is incomplete (0x{:x})", t.tex, status);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    t.width = d.width;
    t.height = d.height;
    t.srgb = false;
    t.mips = false;
    t.depth_bits = d.depthBits;
    t.sampling_set = false;
    bound_target_valid_ = false;
  }

  // Returns the target's GPU record, allocating it on first use or when the descriptor no longer
  // matches. The reference stays good while other textures are added, since unordered_map does not
  // move its elements.
  TextureGpu& Target(RenderTexture* rt) {
    TextureGpu& t = textures_[rt];
    const auto& d = rt->descriptor();
    if (rt->nativeTexture()) {
      // A wrapped texture is attached anew when its native name or depth bits change.
      if (t.tex != rt->nativeTexture() || t.depth_bits != d.depthBits) AllocForeignTarget(t, rt);
      return t;
    }
    if (!t.tex || t.width != d.width || t.height != d.height || t.srgb != d.sRGB || t.mips != d.useMipMap ||
        t.depth_bits != d.depthBits)
      AllocTarget(t, d.width, d.height, d.sRGB, d.useMipMap, d.depthBits);
    return t;
  }

  void BindTarget(RenderTexture* rt) {
    // The separate flag is needed because a null target is a valid one, meaning the window or the
    // headless image.
    if (bound_target_valid_ && bound_target_ == rt) return;
    GLuint fbo = 0;
    bool srgb = false;
    if (rt) {
      TextureGpu& t = Target(rt);
      fbo = t.fbo;
      srgb = t.srgb;
    } else if (headless_) {
      fbo = offscreen_.fbo;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // With this on, GL encodes what shaders write to an sRGB image; other targets store the values
    // as they come.
    if (srgb)
      glEnable(GL_FRAMEBUFFER_SRGB);
    else
      glDisable(GL_FRAMEBUFFER_SRGB);
    bound_target_ = rt;
    bound_target_valid_ = true;
  }

  // ---- textures ----
  void ApplySampling(TextureGpu& t, const Texture& tex, bool has_mips) {
    if (t.sampling_set && t.filter == tex.filterMode && t.wrap == tex.wrapMode && t.bias == tex.mipMapBias)
      return;
    GLint mag = tex.filterMode == FilterMode::Point ? GL_NEAREST : GL_LINEAR;
    GLint min = mag;
    if (has_mips)
      min = tex.filterMode == FilterMode::Point      ? GL_NEAREST_MIPMAP_NEAREST
            : tex.filterMode == FilterMode::Bilinear ? GL_LINEAR_MIPMAP_NEAREST
                                                     : GL_LINEAR_MIPMAP_LINEAR;
    GLint wrap = tex.wrapMode == WrapMode::Repeat  ? GL_REPEAT
                 : tex.wrapMode == WrapMode::Clamp ? GL_CLAMP_TO_EDGE
                                                   : GL_MIRRORED_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_LOD_BIAS, tex.mipMapBias);
    t.filter = tex.filterMode;
    t.wrap = tex.wrapMode;
    t.bias = tex.mipMapBias;
    t.sampling_set = true;
  }

  void ActiveUnit(int unit) {
    if (active_unit_ == unit) return;
    glActiveTexture(GL_TEXTURE0 + unit);
    active_unit_ = unit;
  }
  void BindUnit(int unit, GLuint name) {
    // Done even when the texture is already bound, because the callers go on to change whatever
    // the active unit holds.
    ActiveUnit(unit);
    // Units past the table are not cached and are bound each time.
    if (unit < TEXTURE_UNITS && unit_texture_[unit] == name) return;
    glBindTexture(GL_TEXTURE_2D, name);
    if (unit < TEXTURE_UNITS) unit_texture_[unit] = name;
  }

  // Binds the texture to a unit and returns its GL name.
  GLuint BindTexture(Texture* tex, int unit) {
    // A missing texture samples as white, which leaves a colour multiplied by it unchanged.
    if (!tex) tex = WhiteTexture();
    if (auto* rt = dynamic_cast<RenderTexture*>(tex)) {
      // A render texture that nothing has drawn into yet gets its storage here.
      TextureGpu& t = Target(rt);
      BindUnit(unit, t.tex);
      ApplySampling(t, *rt, t.mips);
      return t.tex;
    }
    auto* t2 = static_cast<Texture2D*>(tex);
    TextureGpu& t = textures_[t2];
    if (!t.tex) glGenTextures(1, &t.tex);
    BindUnit(unit, t.tex);
    // Pixels are sent again only when the texture's version has moved on since the last upload.
    if (t.version != t2->version()) {
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t2->width(), t2->height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   t2->GetPixels32().data());
      if (t2->mipChain()) glGenerateMipmap(GL_TEXTURE_2D);
      t.version = t2->version();
      t.width = t2->width();
      t.height = t2->height();
      t.mips = t2->mipChain();
      t.sampling_set = false;
    }
    ApplySampling(t, *t2, t.mips);
    return t.tex;
  }

  // Deleted names return to the pool: no cache may still claim them.
  void DeleteTexture(TextureGpu& t) {
    // GL unbinds a deleted texture from its units, and a later texture may get the same name; a
    // stale entry would make BindUnit skip that bind.
    for (auto& u : unit_texture_)
      if (u == t.tex) u = 0;
    DeleteTextureNames(t);
  }
  static void DeleteTextureNames(TextureGpu& t) {
    if (t.tex && !t.foreign) glDeleteTextures(1, &t.tex);
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.depth) glDeleteRenderbuffers(1, &t.depth);
    // Back to an empty record, so a second delete does nothing.
    t = TextureGpu{};
  }

  // ---- meshes ----
  void DeleteMesh(MeshGpu& m) {
    // Deleting the bound vertex array makes GL fall back to 0, and the cache follows.
    if (current_vao_ == m.vao) current_vao_ = 0;
    if (m.vao) glDeleteVertexArrays(1, &m.vao);
    if (m.vbo) glDeleteBuffers(1, &m.vbo);
    if (m.ebo) glDeleteBuffers(1, &m.ebo);
    m = MeshGpu{};
  }

  MeshGpu& UploadMesh(Mesh* mesh) {
    MeshGpu& g = meshes_[mesh];
    // The vao test catches a new record, whose version 0 could equal the mesh's own.
    if (g.vao && g.version == mesh->version()) return g;
    if (!g.vao) {
      glGenVertexArrays(1, &g.vao);
      glGenBuffers(1, &g.vbo);
      glGenBuffers(1, &g.ebo);
    }
    const size_t n = mesh->vertices().size();
    // An attribute counts only when it has one entry per vertex; with any other length it is
    // treated as absent.
    g.has_normals = mesh->normals().size() == n && n > 0;
    g.has_colors = mesh->colors().size() == n && n > 0;
    // Sizes in bytes: a mesh with normals and one UV set takes 12 + 12 + 16 = 40 per vertex.
    size_t stride = 12 + (g.has_normals ? 12 : 0) + (g.has_colors ? 4 : 0);
    for (int i = 0; i < 4; ++i) {
      g.has_uv[i] = mesh->uvs(i).size() == n && n > 0;
      if (g.has_uv[i]) stride += 16;
    }
    // Vertices are interleaved in a buffer kept between uploads. The order written here must match
    // the order of the attrib calls below, which work out the offsets by adding up sizes.
    scratch_.resize(n * stride);
    uint8_t* p = scratch_.data();
    for (size_t v = 0; v < n; ++v) {
      std::memcpy(p, &mesh->vertices()[v], 12);
      p += 12;
      if (g.has_normals) {
        std::memcpy(p, &mesh->normals()[v], 12);
        p += 12;
      }
      if (g.has_colors) {
        std::memcpy(p, &mesh->colors()[v], 4);
        p += 4;
      }
      for (int i = 0; i < 4; ++i)
        if (g.has_uv[i]) {
          std::memcpy(p, &mesh->uvs(i)[v], 16);
          p += 16;
        }
    }
    const GLenum usage = mesh->isDynamic() ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
    // Bound directly and not through the cache, which is brought back in line at the end.
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scratch_.size()), scratch_.data(), usage);
    size_t off = 0;
    auto attrib = [&](GLuint loc, GLint size, GLenum type, GLboolean norm, size_t bytes) {
      glEnableVertexAttribArray(loc);
      glVertexAttribPointer(loc, size, type, norm, static_cast<GLsizei>(stride),
                            reinterpret_cast<const void*>(off));
      off += bytes;
    };
    attrib(LOC_POSITION, 3, GL_FLOAT, GL_FALSE, 12);
    if (g.has_normals)
      attrib(LOC_NORMAL, 3, GL_FLOAT, GL_FALSE, 12);
    else
      glDisableVertexAttribArray(LOC_NORMAL);
    if (g.has_colors)
      attrib(LOC_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, 4);
    else
      glDisableVertexAttribArray(LOC_COLOR);
    for (int i = 0; i < 4; ++i) {
      if (g.has_uv[i])
        attrib(LOC_UV0 + i, 4, GL_FLOAT, GL_FALSE, 16);
      else
        glDisableVertexAttribArray(LOC_UV0 + i);
    }
    // The model columns advance once per instance and not once per vertex. Their pointers are left
    // to Draw, which knows the place in the ring.
    glBindBuffer(GL_ARRAY_BUFFER, instance_vbo_);
    for (GLuint col = 0; col < 4; ++col) {
      glEnableVertexAttribArray(LOC_MODEL + col);
      glVertexAttribDivisor(LOC_MODEL + col, 1);
    }
    // Only the rate is set; Draw enables these attributes for the calls that use them.
    for (int k = 0; k < MAX_INSTANCE_PROPERTIES; ++k) glVertexAttribDivisor(LOC_INSTANCE + k, 1);
    std::vector<uint32_t> indices;
    g.ranges.clear();
    for (int s = 0; s < mesh->subMeshCount(); ++s) {
      const auto& idx = mesh->GetIndices(s);
      GLenum mode = mesh->GetTopology(s) == MeshTopology::Triangles ? GL_TRIANGLES
                    : mesh->GetTopology(s) == MeshTopology::Lines   ? GL_LINES
                                                                    : GL_POINTS;
      // Submeshes of 36 and 6 indices become ranges at offsets 0 and 36. The index values are not
      // shifted, since the submeshes share one vertex buffer.
      g.ranges.push_back({indices.size(), static_cast<GLsizei>(idx.size()), mode});
      indices.insert(indices.end(), idx.begin(), idx.end());
    }
    // The index buffer binding is stored in the vertex array, so this has to happen while g.vao is
    // bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
                 indices.data(), usage);
    glBindVertexArray(0);
    current_vao_ = 0;
    g.version = mesh->version();
    return g;
  }

  // ---- programs ----
  GLuint Compile(GLenum stage, const std::string& src, const Shader& shader, bool* ok) {
    GLuint s = glCreateShader(stage);
    const char* text = src.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint status = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &status);
    // Logs and clears *ok but does not set it to true, so one flag can gather the result of both
    // stages and Link reports the errors of both.
    if (!status) {
      Log::Error("shader '{}' ({}): compile failed:\n{}", shader.name,
                 stage == GL_VERTEX_SHADER ? "vertex" : "fragment", ShaderLog(s, false));
      *ok = false;
    }
    return s;
  }

  ProgramGpu& Program(Shader* shader) {
    auto it = programs_.find(shader);
    if (it != programs_.end()) return it->second;
    // The record is stored before linking, so a failure is remembered too.
    ProgramGpu& p = programs_[shader];
    Link(p, shader, shader->vertexSource(), shader->fragmentSource(), 0);
    return p;
  }

  ProgramGpu& Variant(Shader* shader, const std::vector<int>& ids) {
    // The order of the ids matters: slot k carries ids[k], so the same ids in another order are
    // another variant.
    auto key = std::make_pair(static_cast<const Object*>(shader), ids);
    auto it = variants_.find(key);
    if (it != variants_.end()) return it->second;
    ProgramGpu& p = variants_[key];
    std::string vs, fs;
    if (!InstancedSources(*shader, ids, vs, fs)) {
      // Draw sees this and falls back to one draw per instance.
      p.failed = true;
      return p;
    }
    Link(p, shader, vs, fs, static_cast<int>(ids.size()));
    return p;
  }

  void Link(ProgramGpu& p, Shader* shader, const std::string& vs_source, const std::string& fs_source,
            int instance_values) {
    bool ok = true;
    GLuint vs = Compile(GL_VERTEX_SHADER, vs_source, *shader, &ok);
    GLuint fs = Compile(GL_FRAGMENT_SHADER, fs_source, *shader, &ok);
    if (!ok) {
      glDeleteShader(vs);
      glDeleteShader(fs);
      p.failed = true;
      return;
    }
    p.program = glCreateProgram();
    glAttachShader(p.program, vs);
    glAttachShader(p.program, fs);
    // Attribute locations take effect at link time, so they are all named before glLinkProgram.
    glBindAttribLocation(p.program, LOC_POSITION, "a_Position");
    glBindAttribLocation(p.program, LOC_NORMAL, "a_Normal");
    glBindAttribLocation(p.program, LOC_COLOR, "a_Color");
    for (int i = 0; i < 4; ++i)
      glBindAttribLocation(p.program, LOC_UV0 + i, ("a_UV" + std::to_string(i)).c_str());
    // A mat4 takes four locations in a row, here 8 to 11.
    glBindAttribLocation(p.program, LOC_MODEL, "i_Model");
    for (int k = 0; k < instance_values; ++k)
      glBindAttribLocation(p.program, LOC_INSTANCE + k, ("i_Inst" + std::to_string(k)).c_str());
    glLinkProgram(p.program);
    // The shaders are only marked for deletion and go away with the program they are attached to.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint status = 0;
    glGetProgramiv(p.program, GL_LINK_STATUS, &status);
    if (!status) {
      Log::Error("shader '{}': link failed:\n{}", shader->name, ShaderLog(p.program, true));
      glDeleteProgram(p.program);
      p.program = 0;
      p.failed = true;
      return;
    }
    GLint count = 0;
    glGetProgramiv(p.program, GL_ACTIVE_UNIFORMS, &count);
    int unit = 0;
    // glUniform1i below needs the program in use.
    glUseProgram(p.program);
    for (GLint i = 0; i < count; ++i) {
      char name[256];
      GLsizei len = 0;
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(p.program, static_cast<GLuint>(i), sizeof(name), &len, &size, &type, name);
      std::string n(name, static_cast<size_t>(len));
      // GL lists an array as "name[0]"; the property goes by the bare name.
      if (auto b = n.find('['); b != std::string::npos) n.resize(b);
      GLint loc = glGetUniformLocation(p.program, n.c_str());
      // Active uniforms without a location, such as members of uniform blocks, cannot be set this
      // way.
      if (loc < 0) continue;
      // These four come from the view and are set by Draw, so they are kept out of the property
      // lookup.
      if (n == "_WorldToView") {
        p.world_to_view = loc;
      } else if (n == "_Projection") {
        p.projection = loc;
      } else if (n == "_ViewProjection") {
        p.view_projection = loc;
      } else if (n == "_CameraPosition") {
        p.camera_position = loc;
      } else {
        UniformSlot slot{loc, type, Shader::PropertyToID(n), -1};
        if (type == GL_SAMPLER_2D) {
          // Each sampler gets its own unit for the life of the program, so later draws only bind
          // textures and need not set the sampler again.
          slot.unit = unit++;
          glUniform1i(loc, slot.unit);
        }
        p.uniforms.push_back(slot);
      }
    }
    glUseProgram(0);
    // The direct glUseProgram calls bypassed the cache.
    current_program_ = 0;
  }

  void SetUniforms(ProgramGpu& prog, const Material& mat, const Shader& shader, const PropertySheet* block) {
    const PropertySheet& globals = Globals();
    for (auto& u : prog.uniforms) {
      // The first sheet that has the property wins: the draw's block, then the material, the
      // globals and the shader's defaults. A red _Color in the block therefore hides a white one
      // in the material.
      const PropertyValue* v = block ? block->Find(u.id) : nullptr;
      if (!v) v = mat.properties.Find(u.id);
      if (!v) v = globals.Find(u.id);
      if (!v) v = shader.defaults.Find(u.id);
      if (u.type == GL_SAMPLER_2D) {
        // Bound on each draw, since texture units are shared by all programs. A missing value or
        // one of another type gives white.
        BindTexture(v && v->type == PropertyType::Texture ? v->texture.get() : nullptr, u.unit);
        continue;
      }
      if (u.type == GL_FLOAT_MAT4) {
        // The identity stands in for a missing matrix.
        Matrix4x4 m = v && v->type == PropertyType::Matrix ? v->matrix : Matrix4x4(1.0f);
        glUniformMatrix4fv(u.location, 1, GL_FALSE, &m[0][0]);
        continue;
      }
      const Vector4 x = v ? v->vector : Vector4(0);
      // The program keeps its uniforms between uses, so an unchanged value needs no call.
      if (u.set && u.value == x) continue;
      u.set = true;
      u.value = x;
      switch (u.type) {
        case GL_FLOAT:
          glUniform1f(u.location, x.x);
          break;
        case GL_FLOAT_VEC2:
          glUniform2f(u.location, x.x, x.y);
          break;
        case GL_FLOAT_VEC3:
          glUniform3f(u.location, x.x, x.y, x.z);
          break;
        case GL_FLOAT_VEC4:
          glUniform4f(u.location, x.x, x.y, x.z, x.w);
          break;
        case GL_INT:
          // The fraction is dropped: 2.7 becomes 2.
          glUniform1i(u.location, static_cast<int>(x.x));
          break;
        default:
          break;
      }
    }
  }

  void ApplyState(const Material& m, bool immediate) {
    // Immediate draws show both faces, whatever the material says.
    const CullMode cull = immediate ? CullMode::Off : m.cull;
    if (state_known_ && blend_ == m.blend && cull_ == cull && z_test_ == m.zTest && z_write_ == m.zWrite)
      return;
    if (m.blend == BlendMode::Opaque) {
      glDisable(GL_BLEND);
    } else {
      glEnable(GL_BLEND);
      switch (m.blend) {
        case BlendMode::Alpha:
          // Alpha has its own factors so that coverage adds up: 0.5 over an opaque 1 gives 0.5 +
          // 0.5 = 1, where the colour factors would give 0.75 and leave the target partly
          // transparent.
          glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
          break;
        case BlendMode::Additive:
          // Adds light to the colour and keeps the target's alpha.
          glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
          break;
        case BlendMode::Premultiplied:
          // The colour already contains its alpha, so it is not multiplied again.
          glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
          break;
        case BlendMode::Opaque:
          break;
      }
    }
    if (cull == CullMode::Off) {
      glDisable(GL_CULL_FACE);
    } else {
      glEnable(GL_CULL_FACE);
      glCullFace(cull == CullMode::Back ? GL_BACK : GL_FRONT);
    }
    if (m.zTest)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
    glDepthMask(m.zWrite ? GL_TRUE : GL_FALSE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    state_known_ = true;
    blend_ = m.blend;
    cull_ = cull;
    z_test_ = m.zTest;
    z_write_ = m.zWrite;
  }

  bool headless_;
  bool started_ = false;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  std::string description_;

 public:
  std::string error_;  // why Start failed

 private:
  TextureGpu offscreen_;
  GLuint instance_vbo_ = 0;
  GLsizeiptr ring_offset_ = 0;
  GLuint scratch_fbo_ = 0;
  // Compared by address; null is the default target.
  const RenderTexture* bound_target_ = nullptr;
  bool bound_target_valid_ = false;
  // These maps are keyed by address and do not keep the assets alive; Forget removes the entries.
  std::unordered_map<const Object*, MeshGpu> meshes_;
  std::unordered_map<const Object*, TextureGpu> textures_;
  std::unordered_map<const Object*, ProgramGpu> programs_;
  std::vector<uint8_t> scratch_;
  std::deque<GLsync> fences_;
  // The state cache (ForgetBindings when other code changed GL state).
  uint64_t view_serial_ = 0;
  GLuint current_program_ = 0, current_vao_ = 0;
  // The texture name bound to each unit, 0 where none is known.
  GLuint unit_texture_[TEXTURE_UNITS] = {};
  int active_unit_ = 0;
  // False until the first ApplyState and after a depth clear, which forces the whole state to be
  // set.
  bool state_known_ = false;
  BlendMode blend_ = BlendMode::Opaque;
  CullMode cull_ = CullMode::Back;
  bool z_test_ = true, z_write_ = true;
  // Program variants taking some properties per instance, by shader and property ids.
  std::map<std::pair<const Object*, std::vector<int>>, ProgramGpu> variants_;
  std::vector<int> variant_ids_;
};

}  // namespace

// Returns null on failure with the reason in *why, so why must point to a string. The half-started
// backend is destroyed on the way out and releases its EGL context.
std::unique_ptr<Backend> MakeGLBackend(bool headless, std::string* why) {
  auto b = std::make_unique<GLBackend>(headless);
  if (!b->Start()) {
    *why = b->error_;
    return nullptr;
  }
  return b;
}

}  // namespace engine::render
