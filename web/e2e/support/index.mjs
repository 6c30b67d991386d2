// What the browser tests share: the processes, the doubles' control, the
// browser and a signed-in start.
export { ARTIFACTS, launchBrowser, newContext, pageStorage, screenshot, watchPage } from './browser.mjs'
export { DoublesControl } from './control.mjs'
export { httpJson } from './http.mjs'
export { freePort, requiredEnvironment, startDoubles, startServe } from './processes.mjs'
export { homeShown, signInAtOnce, signedInStart, skipEngineSetupIfAsked } from './signedIn.mjs'
export { serveCommand, waitForProducts, waitForTask } from './command.mjs'
export {
  INVERT_WORKFLOW,
  desktopStandIn,
  installWorkflow,
  runtimeInterpreter,
  writeAppConfig,
  writeImage,
  writePhoto,
  writeSystemSetting,
  zippedWorkflow,
} from './localRuntime.mjs'
export { CLOUD_TOOLS, IMAGE_TOOLS, NAMES, PRODUCTS, toolsCatalog } from './toolsCatalog.mjs'
