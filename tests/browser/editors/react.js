// A React-controlled input: its value is React's state, written back on
// every change.
import React, {useState} from 'react';
import {flushSync} from 'react-dom';
import {createRoot} from 'react-dom/client';

export function setup(root) {
  const model = {value: '', set: null};
  function Field() {
    const [value, setValue] = useState('');
    model.value = value;
    model.set = setValue;
    return React.createElement('input', {
      id: 'react-input',
      value,
      style: {width: '500px', font: '18px sans-serif'},
      onChange: (event) => setValue(event.target.value),
    });
  }
  flushSync(() => createRoot(root).render(React.createElement(Field)));
  const input = root.querySelector('input');
  return {
    target: input,
    text: () => model.value,
    reset() {
      flushSync(() => model.set(''));
      input.focus();
    },
  };
}
