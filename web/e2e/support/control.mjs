// The doubles' control endpoints, as the tests use them.
import { httpJson } from './http.mjs'

export class DoublesControl {
  constructor(addresses) {
    this.addresses = addresses
    this.base = addresses.controlUrl
  }

  post(path, body = {}) {
    return httpJson('POST', `${this.base}${path}`, body)
  }

  get(path) {
    return httpJson('GET', `${this.base}${path}`)
  }

  // The runtime environment entries the cloud hands out; `bundle` names the
  // served runtime bundle as this platform's download address.
  offerRuntimeBundle(url = this.addresses.runtimeBundleUrl, sha256 = this.addresses.runtimeBundleSha256) {
    const entry = (envKey, valueTemplate) => ({
      scopeType: 'global',
      scopeRef: 'runtime_bundle',
      envKey,
      valueTemplate,
      enabled: true,
      updatedAt: 1,
    })
    const entries = url ? [entry('RUNTIME_BUNDLE_DOWNLOAD_URL_LINUX_X64', url)] : []
    if (url && sha256) entries.push(entry('RUNTIME_BUNDLE_SHA256', sha256))
    return this.post('/runtime-env-configs', entries)
  }

  setAutoConfirm(enabled) {
    return this.post('/auto-confirm', { enabled })
  }

  loginSessions() {
    return this.get('/login-sessions')
  }

  // Waits until `count` login sessions have been opened; the last one.
  async waitForLoginSession(count = 1) {
    for (;;) {
      const sessions = await this.loginSessions()
      if (sessions.length >= count) return sessions[sessions.length - 1]
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
  }

  act(sessionId, action) {
    return this.post(`/login-sessions/${encodeURIComponent(sessionId)}/${action}`)
  }

  requests({ second = false } = {}) {
    return this.get(second ? '/requests?double=second' : '/requests')
  }

  clearRequests() {
    return this.post('/requests/clear')
  }

  tokens() {
    return this.get('/tokens')
  }

  queue(method, path, answers) {
    return this.post('/queue', { method, path, answers })
  }

  always(method, path, answer) {
    return this.post('/always', { method, path, answer })
  }

  profile(fields) {
    return this.post('/profile', fields)
  }

  refuseOrigin(origin) {
    return this.post('/cors', { refuse: [origin] })
  }

  admitOrigin(origin) {
    return this.post('/cors', { admit: [origin] })
  }

  redirectLoginPolls(to) {
    return this.post('/login-redirect', { to })
  }

  releaseCheck(answer) {
    return this.post('/release-check', answer)
  }

  catalog(snapshot) {
    return this.post('/catalog', snapshot)
  }

  // How long the ComfyUI double holds each prompt before it runs; applies
  // to the prompts already waiting, so 0 lets them all go.
  comfyRunDelay(ms) {
    return this.post('/comfyui/run-delay', { ms })
  }

  // The product workspace's catalog becomes the served one; resolves with it
  // (its definitions and points rules), so tests read names and models from
  // the doubles rather than keeping a copy.
  workspaceCatalog() {
    return this.post('/workspace-catalog')
  }

  // The script of every later cloud task of one product type: `statuses`,
  // then an image artifact (`images`, or `paddedSquarePixel` for a result as
  // large as the brush edit's square).
  scriptProductTasks(productType, script) {
    return this.post('/tasks/results', { productType, ...script })
  }

  // The cloud tasks created, with their inputs and their uploads' sizes.
  cloudTasks() {
    return this.get('/tasks')
  }

  // Keeps tasks running: every later one of `productType`, or the next
  // `next` tasks created (true for one).
  holdTasks(which) {
    return this.post('/tasks/hold', which)
  }

  // Lets held tasks go (of one product type, or all), optionally ending
  // them with `status` and `errorMessage`; resolves with {released}.
  releaseTasks({ productType, status, errorMessage } = {}) {
    return this.post('/tasks/release', { productType, status, errorMessage })
  }

  // Real media, made and read in the doubles' process (paths in the system's
  // temporary folder): an image of one colour with painted rectangles, its
  // size and a pixel read back, a test video, its ffprobe duration and size.
  makeImage(path, { width, height, pixel, rects = [] }) {
    return this.post('/fixtures/image', { path, width, height, pixel, rects })
  }

  readImage(path, { x = 0, y = 0 } = {}) {
    return this.post('/fixtures/read', { path, x, y })
  }

  makeVideo(path, { width = 320, height = 240, seconds = 2, audio = false } = {}) {
    return this.post('/fixtures/video', { path, width, height, seconds, audio })
  }

  probeVideo(path) {
    return this.post('/fixtures/probe', { path })
  }

  // The RapidOCR stand-in in `packageFolder` (a PYTHONPATH entry), the model
  // folder under `runtimeRoot`, and the rows it recognises; resolves with
  // {rowsFile, logFile, models}.
  rapidOcr({ packageFolder, runtimeRoot, rows }) {
    return this.post('/fixtures/rapidocr', { packageFolder, runtimeRoot, rows })
  }

  comfyRequests() {
    return this.get('/comfyui/requests')
  }

  comfyPrompts() {
    return this.get('/comfyui/prompts')
  }
}
