// ESLint's recommended rules over the project's JavaScript: the library and
// the demo page run in browsers, the extension also sees `chrome` and
// `browser`, tests and benchmarks run in Node.
import js from '@eslint/js';
import globals from 'globals';

export default [
  {ignores: ['**/node_modules/**', 'build*/**']},
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: 'module',
      globals: {...globals.browser},
    },
    rules: {
      'no-unused-vars': [
        'error',
        {argsIgnorePattern: '^_', caughtErrors: 'none'},
      ],
      // Checks of text against control characters are the point of some
      // patterns (table entries, own words).
      'no-control-regex': 'off',
    },
  },
  {
    files: ['extension/**'],
    languageOptions: {globals: {...globals.webextensions}},
  },
  {
    // Tests also hand functions to the browser, extension pages included.
    files: ['tests/**', 'benchmarks/**', 'tools/**', '**/*.test.mjs'],
    languageOptions: {globals: {...globals.node, ...globals.webextensions}},
  },
];
