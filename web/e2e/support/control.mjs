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

  comfyRequests() {
    return this.get('/comfyui/requests')
  }

  comfyPrompts() {
    return this.get('/comfyui/prompts')
  }
}
