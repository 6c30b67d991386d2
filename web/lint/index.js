// The linter's packages, for web/eslint.config.js.
//
// typescript-eslint reads the sources through TypeScript's JavaScript API,
// which the TypeScript 7 that checks the page no longer has. This workspace
// holds the 6.0 API for the linter alone: npm can nest it here, beside the
// parser that needs it, but not at the top of the page's packages, where
// TypeScript 7 lives. The config imports through this module so that its
// imports resolve from here.
export { default as js } from '@eslint/js'
export { default as globals } from 'globals'
export { default as tseslint } from 'typescript-eslint'
