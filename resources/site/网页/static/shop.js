// Minimal shop page until the full front end is installed: lists categories and goods.
(function () {
  var app = document.getElementById('app');
  function get(url) { return fetch(url, { headers: { token: localStorage.getItem('token') || '' } }).then(function (r) { return r.json(); }); }
  get('/api/sort/select').then(function (res) {
    if (!res || res.code !== 0 || !res.data || !res.data.list) return;
    var ul = document.createElement('ul');
    res.data.list.forEach(function (s) { var li = document.createElement('li'); li.textContent = s.name; ul.appendChild(li); });
    app.appendChild(ul);
  }).catch(function () {});
})();
