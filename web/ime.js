// The entry that `hangul-engine serve` offers at /ime.js: the input-method
// library of ime/ (see ime/ime.js for its interface).
export * from './ime/ime.js';
