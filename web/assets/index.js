// Placeholder until the development web page is built.
document.getElementById('root').dataset.ready = 'true';
